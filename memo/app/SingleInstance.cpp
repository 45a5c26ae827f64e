#include "app/SingleInstance.h"

#include "app/HeldConnection.h"
#include "identity/ApplicationName.h"
#include "runtime/Error.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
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
constexpr auto connectWait = std::chrono::milliseconds(1000);
// A program asked to quit has ended by then, or it waits for the user.
constexpr auto endPause = std::chrono::milliseconds(50);
// After a connection could not be taken, the next ones wait this long: an
// error that lasts (no file descriptor left) does not keep the program busy.
constexpr int acceptPauseMilliseconds = 100;

// Every try to reach the running program is given at least this long.
constexpr int leastAnswerWaitMilliseconds = 1;
// The answer is read a few bytes at a time, never past its end.
constexpr size_t answerChunk = 8;

// The folder of the rendezvous points, and the files in it, are the user's alone.
constexpr mode_t userOnlyFolder = 0700;
constexpr mode_t userOnlyFile = 0600;
constexpr mode_t othersAccess = 0077;

// The rendezvous point of a program folder: a prefix, the start of the
// folder's hash in hexadecimal, and a suffix.
const QString socketPrefix = QStringLiteral("memo-");
constexpr qsizetype keyDigits = 16;
const QString socketSuffix = QStringLiteral(".socket");

// Its name's length in the folder, with the separator before it.
qsizetype socketNameLength() {
    return 1 + socketPrefix.size() + keyDigits + socketSuffix.size();
}

timeval asTimeval(std::chrono::microseconds wait) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    return {time_t(seconds.count()), suseconds_t((wait - seconds).count())};
}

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
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & othersAccess) == 0;
}

} // namespace

const QByteArray SingleInstance::request = QByteArrayLiteral("memo: afficher\n");

namespace {

const QByteArray toggleRequest = QByteArrayLiteral("memo: basculer\n");
const QByteArray quitRequest = QByteArrayLiteral("memo: fermer\n");
const QByteArray shareRequest = QByteArrayLiteral("memo: partager\n");

// The known requests, in the order of SingleInstance::Request.
const QList<QByteArray>& knownRequests() {
    static const QList<QByteArray> all{SingleInstance::request, toggleRequest, quitRequest,
                                       shareRequest};
    return all;
}

qsizetype longestRequest() {
    qsizetype longest = 0;
    for (const QByteArray& text : knownRequests())
        longest = std::max(longest, text.size());
    return longest;
}

} // namespace

QByteArray SingleInstance::requestFor(Request what) {
    return knownRequests().at(int(what));
}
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
        const QString candidate =
            QFile::decodeName(runtime) + QLatin1Char('/') + memo::applicationName;
        // Room for the socket's name in a socket address, with the byte that
        // ends it and one to spare.
        constexpr qsizetype room = sizeof(sockaddr_un::sun_path) - 2;
        if (encoded(candidate).size() + socketNameLength() <= room)
            return candidate;
    }
    return QStringLiteral("/tmp/%1-%2").arg(memo::applicationName).arg(::geteuid());
}

QString SingleInstance::socketPath() const {
    const QByteArray key =
        QCryptographicHash::hash(programFolder.toUtf8(), QCryptographicHash::Sha256).toHex();
    return base + QLatin1Char('/') + socketPrefix + QString::fromLatin1(key.left(keyDigits)) +
           socketSuffix;
}

bool SingleInstance::makeFolder() {
    const QByteArray path = encoded(base);
    if (::mkdir(path.constData(), userOnlyFolder) != 0 && errno != EEXIST) {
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
    if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & othersAccess) != 0 &&
        ::chmod(path.constData(), userOnlyFolder) == 0)
        ::lstat(path.constData(), &info);
    if (!ownFolder(info)) {
        why = QStringLiteral("« %1 » n'est pas un dossier réservé à l'utilisateur").arg(base);
        return false;
    }
    return true;
}

bool SingleInstance::sendRequest(const QByteArray& text, int answerWait) {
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
    const timeval wait = asTimeval(connectWait);
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    // Only a program of the same user is asked.
    if (!sameUser(descriptor))
        return false;
    qsizetype sent = 0;
    while (sent < text.size()) {
        const ssize_t written =
            ::send(descriptor, text.constData() + sent, size_t(text.size() - sent), MSG_NOSIGNAL);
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
        char bytes[answerChunk];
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

SingleInstance::Outcome SingleInstance::claim(bool showRunning) {
    switch (lock.take()) {
    case ProgramLock::Taken:
        return First;
    case ProgramLock::Unwritable:
        why = QStringLiteral("memo : %1 ; aucun verrou ne peut y être posé.").arg(lock.problem());
        return Unguarded;
    case ProgramLock::Held:
        if (!showRunning)
            return Running;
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
        if (sendRequest(request, std::max(answerWaitMilliseconds - int(waited.elapsed()),
                                          leastAnswerWaitMilliseconds)))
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

SingleInstance::Delivery SingleInstance::ask(Request what) {
    switch (lock.probe()) {
    case ProgramLock::Free:
        return NotRunning;
    case ProgramLock::Held:
        break;
    default:
        why = QStringLiteral("memo : impossible de savoir si un memo est lancé depuis le dossier "
                             "« %1 » (%2).")
                  .arg(programFolder, lock.problem());
        return Undelivered;
    }
    if (!makeFolder()) {
        why = QStringLiteral("memo : le memo lancé depuis le dossier « %1 » ne peut pas être "
                             "joint (%2).")
                  .arg(programFolder, why);
        return Undelivered;
    }
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (sendRequest(requestFor(what), std::max(answerWaitMilliseconds - int(waited.elapsed()),
                                                   leastAnswerWaitMilliseconds)))
            return Delivered;
        // Ended meanwhile.
        if (lock.probe() == ProgramLock::Free)
            return NotRunning;
        if (waited.elapsed() > answerWaitMilliseconds) {
            why = QStringLiteral("memo : le memo lancé depuis le dossier « %1 » ne répond pas ; "
                                 "la commande ne lui est pas parvenue.")
                      .arg(programFolder);
            return Undelivered;
        }
        std::this_thread::sleep_for(retryPause);
    }
}

bool SingleInstance::waitForEnd(int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (lock.probe() == ProgramLock::Free)
            return true;
        if (waited.elapsed() >= milliseconds)
            return false;
        std::this_thread::sleep_for(endPause);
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
        ::chmod(path.constData(), userOnlyFile) != 0 || ::listen(listener, heldConnections) != 0) {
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
    auto* socket = new HeldConnection(descriptor, this);
    if (!socket->isOpen()) {
        delete socket;
        return;
    }
    // Held at once, a few only: the oldest, which has had the longest to send
    // its request, is dropped for the newest.
    held.removeAll(nullptr);
    while (held.size() >= heldConnections) {
        HeldConnection* oldest = held.takeFirst();
        disconnect(oldest, nullptr, this, nullptr);
        oldest->abort();
        oldest->deleteLater();
    }
    held.append(socket);
    auto received = std::make_shared<QByteArray>();
    connect(socket, &HeldConnection::readable, this,
            [this, socket, received] { read(socket, received.get()); });
    QTimer::singleShot(requestWaitMilliseconds, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    read(socket, received.get());
}

void SingleInstance::read(HeldConnection* socket, QByteArray* received) {
    // Up to the end of the first line, and never more than the longest
    // request: whatever follows is not read.
    const qsizetype longest = longestRequest();
    const bool open = socket->readWhile(
        received, [&] { return received->size() < longest && !received->endsWith('\n'); });
    const qsizetype known = knownRequests().indexOf(*received);
    if (known >= 0) {
        // One request per connection. Answered at once, and no longer among
        // the held ones that a flood drops.
        disconnect(socket, nullptr, this, nullptr);
        held.removeAll(socket);
        socket->answerAndClose(answer);
        socket->deleteLater();
        switch (Request(known)) {
        case Show:
            emit showRequested();
            break;
        case Toggle:
            emit toggleRequested();
            break;
        case Quit:
            emit quitRequested();
            break;
        case Share:
            emit shareRequested();
            break;
        }
        return;
    }
    // Anything else is hung up on, as soon as no request can begin with it,
    // and so is a connection whose other end has gone.
    const bool mayGoOn =
        open && !received->endsWith('\n') &&
        std::any_of(knownRequests().begin(), knownRequests().end(),
                    [&](const QByteArray& text) { return text.startsWith(*received); });
    if (!mayGoOn) {
        disconnect(socket, nullptr, this, nullptr);
        held.removeAll(socket);
        socket->abort();
        socket->deleteLater();
    }
}
