#include "mainwindow/SingleInstance.h"

#include "runtime/Error.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// A running program whose lock is taken but whose socket does not answer yet
// is between the two (starting up); past this, it is not coming.
constexpr int answerWaitMilliseconds = 5000;
constexpr auto retryPause = std::chrono::milliseconds(50);
// A connection that has not sent the request by then is dropped.
constexpr int requestWaitMilliseconds = 2000;
// A connection made to a queue of waiting ones that stays full gives up by
// then, and is tried again while the running program has time left to answer.
constexpr int connectWaitMilliseconds = 1000;
// After a connection could not be taken, the next ones wait this long: an
// error that lasts (no file descriptor left) does not keep the program busy.
constexpr int acceptPauseMilliseconds = 100;

const QString socketSuffix = QStringLiteral(".socket");

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

bool sameUser(int descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::geteuid();
}

// A folder of the user's own: no link, owned by the user, closed to others.
bool ownFolder(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

} // namespace

const QByteArray SingleInstance::request = QByteArrayLiteral("memo: afficher\n");
const QByteArray SingleInstance::answer = QByteArrayLiteral("ok\n");

SingleInstance::SingleInstance(const QString& programFolder, QObject* parent)
    : QObject(parent), programFolder(programFolder), base(folder()), lock(programFolder) {}

SingleInstance::~SingleInstance() {
    // The socket goes while the lock is still held, so that it never removes
    // the socket of a next holder.
    stopListening();
}

QString SingleInstance::folder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (runtime.startsWith('/') && ::stat(runtime.constData(), &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
        const QString candidate = QFile::decodeName(runtime) + QStringLiteral("/Tarvelle");
        // Room for the socket's name in a socket address, with the byte that
        // ends it and one to spare.
        constexpr qsizetype room = sizeof(sockaddr_un::sun_path) - 2;
        if (encoded(candidate).size() + 1 + 5 + 16 + socketSuffix.size() <= room)
            return candidate;
    }
    return QStringLiteral("/tmp/Tarvelle-%1").arg(::geteuid());
}

QString SingleInstance::socketPath() const {
    const QByteArray key =
        QCryptographicHash::hash(programFolder.toUtf8(), QCryptographicHash::Sha256).toHex();
    return base + QStringLiteral("/memo-") + QString::fromLatin1(key.left(16)) + socketSuffix;
}

bool SingleInstance::makeFolder() {
    const QByteArray path = encoded(base);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        why = QStringLiteral("le dossier « %1 » ne peut pas être créé (%2)")
                  .arg(base, vb::systemErrorText(errno));
        return false;
    }
    struct stat info;
    if (::lstat(path.constData(), &info) != 0) {
        why = QStringLiteral("le dossier « %1 » est inaccessible (%2)")
                  .arg(base, vb::systemErrorText(errno));
        return false;
    }
    // Left open to others by someone else's hand: closed again when it is ours.
    if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) != 0 &&
        ::chmod(path.constData(), 0700) == 0)
        ::lstat(path.constData(), &info);
    if (!ownFolder(info)) {
        why = QStringLiteral("« %1 » n'est pas un dossier réservé à l'utilisateur").arg(base);
        return false;
    }
    return true;
}

bool SingleInstance::sendRequest(int answerWait) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = encoded(socketPath());
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    const timeval wait{connectWaitMilliseconds / 1000, (connectWaitMilliseconds % 1000) * 1000};
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    // Only a program of the same user is asked.
    if (!sameUser(descriptor))
        return false;
    qsizetype sent = 0;
    while (sent < request.size()) {
        const ssize_t written = ::send(descriptor, request.constData() + sent,
                                       size_t(request.size() - sent), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += written;
    }
    // A connection that the running program dropped unread (it holds only a
    // few at once) hangs up with no answer: the request is sent again.
    QElapsedTimer waited;
    waited.start();
    QByteArray received;
    while (received.size() < answer.size()) {
        pollfd readable{descriptor, POLLIN, 0};
        const int left = answerWait - int(waited.elapsed());
        if (left <= 0)
            return false;
        const int ready = ::poll(&readable, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char bytes[8];
        const ssize_t got = ::recv(
            descriptor, bytes,
            size_t(std::min<qsizetype>(qsizetype(sizeof bytes), answer.size() - received.size())),
            0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        received.append(bytes, got);
    }
    return received == answer;
}

SingleInstance::Outcome SingleInstance::claim() {
    switch (lock.take()) {
    case ProgramLock::Taken:
        return First;
    case ProgramLock::Unwritable:
        why = QStringLiteral("memo : %1 ; aucun verrou ne peut y être posé.").arg(lock.problem());
        return Unguarded;
    case ProgramLock::Held:
        break;
    case ProgramLock::Free:
    case ProgramLock::Failed:
        why = QStringLiteral("memo : impossible de vérifier qu'aucun autre memo n'utilise ce "
                             "dossier de programme (%1) ; le programme ne démarre pas.")
                  .arg(lock.problem());
        return Refused;
    }
    // Asked only through a folder that nobody else can reach: another user's
    // program there would be handed the request, and this start would end.
    if (!makeFolder()) {
        why = QStringLiteral("memo : un autre memo est déjà lancé depuis le dossier « %1 » ; sa "
                             "fenêtre ne peut pas être rappelée (%2).")
                  .arg(programFolder, why);
        return Unreachable;
    }
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (sendRequest(std::max(answerWaitMilliseconds - int(waited.elapsed()), 1)))
            return HandedOver;
        // Ended meanwhile.
        if (lock.take() == ProgramLock::Taken)
            return First;
        if (waited.elapsed() > answerWaitMilliseconds) {
            why = QStringLiteral("memo : un autre memo est déjà lancé depuis le dossier « %1 », "
                                 "mais il ne répond pas ; sa fenêtre n'a pas pu être affichée.")
                      .arg(programFolder);
            return Unreachable;
        }
        std::this_thread::sleep_for(retryPause);
    }
}

bool SingleInstance::listen() {
    stopListening();
    const QString failed = QStringLiteral("memo : le point de rendez-vous « %1 » ne peut pas être "
                                          "ouvert (%2) ; un nouveau démarrage ne pourra pas "
                                          "rappeler cette fenêtre.");
    if (!makeFolder()) {
        why = failed.arg(socketPath(), why);
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = encoded(socketPath());
    if (size_t(path.size()) >= sizeof address.sun_path) {
        why = failed.arg(socketPath(), vb::systemErrorText(ENAMETOOLONG));
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Left by a holder that was killed: the lock says nobody uses it now.
    ::unlink(path.constData());
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.constData(), 0600) != 0 || ::listen(listener, heldConnections) != 0) {
        why = failed.arg(socketPath(), vb::systemErrorText(errno));
        stopListening();
        return false;
    }
    notifier = new QSocketNotifier(listener, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SingleInstance::takeConnections);
    return true;
}

void SingleInstance::stopListening() {
    delete notifier;
    notifier = nullptr;
    paused = false;
    if (listener >= 0) {
        ::close(listener);
        listener = -1;
        ::unlink(encoded(socketPath()).constData());
    }
}

void SingleInstance::takeConnections() {
    // A few at a time, so that a flood of them leaves the window its turn.
    for (int taken = 0; listener >= 0 && !paused && taken < heldConnections; ++taken) {
        const int descriptor = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor >= 0) {
            hold(descriptor);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        // Gone before it was taken: the next one is there.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        // Whatever else failed (no file descriptor left, above all), the
        // socket keeps listening: later starts are taken once it passes.
        pauseListening();
    }
}

// Runs when the process may have no file descriptor left, where the
// undefined-behaviour checker's test of an object's type fails by itself: it
// needs a pipe to read the object's memory safely.
__attribute__((no_sanitize("vptr"))) void SingleInstance::pauseListening() {
    paused = true;
    notifier->setEnabled(false);
    QTimer::singleShot(acceptPauseMilliseconds, notifier, [this] {
        paused = false;
        notifier->setEnabled(true);
    });
}

void SingleInstance::hold(int descriptor) {
    if (!sameUser(descriptor)) {
        ::close(descriptor);
        return;
    }
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    // Held at once, a few only: the oldest, which has had the longest to send
    // its request, is dropped for the newest.
    held.removeAll(nullptr);
    while (held.size() >= heldConnections) {
        QLocalSocket* oldest = held.takeFirst();
        disconnect(oldest, nullptr, this, nullptr);
        oldest->abort();
        oldest->deleteLater();
    }
    held.append(socket);
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this,
            [this, socket, received] { read(socket, received.get()); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(requestWaitMilliseconds, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    read(socket, received.get());
}

void SingleInstance::read(QLocalSocket* socket, QByteArray* received) {
    while (socket->bytesAvailable() > 0 && received->size() < request.size())
        received->append(socket->read(request.size() - received->size()));
    if (*received == request) {
        // One request per connection; whatever follows is not read. Answered
        // at once, and no longer among the held ones that a flood drops.
        disconnect(socket, nullptr, this, nullptr);
        held.removeAll(socket);
        socket->write(answer);
        socket->flush();
        socket->disconnectFromServer();
        emit showRequested();
    } else if (!request.startsWith(*received)) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
}
