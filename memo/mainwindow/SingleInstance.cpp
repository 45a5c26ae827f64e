#include "mainwindow/SingleInstance.h"

#include "runtime/Error.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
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

SingleInstance::SingleInstance(const QString& programFolder, QObject* parent)
    : QObject(parent), programFolder(programFolder), base(folder()) {}

SingleInstance::~SingleInstance() {
    // The socket goes while the lock is still held, so that it never removes
    // the socket of a next holder.
    delete server;
    server = nullptr;
    if (lockDescriptor >= 0)
        ::close(lockDescriptor);
}

QString SingleInstance::folder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (runtime.startsWith('/') && ::stat(runtime.constData(), &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
        const QString candidate = QFile::decodeName(runtime) + QStringLiteral("/Tarvelle");
        // Room for the socket's name in a socket address, as the local server
        // counts it: one byte short of the address's path and its end.
        constexpr qsizetype room = sizeof(sockaddr_un::sun_path) - 2;
        if (encoded(candidate).size() + 1 + 5 + 16 + socketSuffix.size() <= room)
            return candidate;
    }
    return QStringLiteral("/tmp/Tarvelle-%1").arg(::geteuid());
}

QString SingleInstance::lockPath() const {
    const QByteArray key =
        QCryptographicHash::hash(programFolder.toUtf8(), QCryptographicHash::Sha256).toHex();
    return base + QStringLiteral("/memo-") + QString::fromLatin1(key.left(16)) +
           QStringLiteral(".lock");
}

QString SingleInstance::socketPath() const {
    QString path = lockPath();
    path.chop(5);
    return path + socketSuffix;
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

bool SingleInstance::tryLock() {
    return ::flock(lockDescriptor, LOCK_EX | LOCK_NB) == 0;
}

bool SingleInstance::sendRequest() {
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
    return true;
}

SingleInstance::Outcome SingleInstance::claim() {
    const QString unguarded = QStringLiteral(
        "memo : impossible de vérifier qu'aucun autre memo n'utilise ce dossier de programme "
        "(%1) ; le programme démarre quand même.");
    if (!makeFolder()) {
        why = unguarded.arg(why);
        return Unguarded;
    }
    lockDescriptor =
        ::open(encoded(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockDescriptor < 0) {
        why = unguarded.arg(QStringLiteral("le verrou « %1 » ne peut pas être ouvert (%2)")
                                .arg(lockPath(), vb::systemErrorText(errno)));
        return Unguarded;
    }
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (tryLock())
            return First;
        if (errno != EWOULDBLOCK) {
            why = unguarded.arg(QStringLiteral("le verrou « %1 » ne peut pas être pris (%2)")
                                    .arg(lockPath(), vb::systemErrorText(errno)));
            return Unguarded;
        }
        if (sendRequest())
            return HandedOver;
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
    delete server;
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Left by a holder that was killed: the lock says nobody uses it now.
    QLocalServer::removeServer(socketPath());
    if (!server->listen(socketPath())) {
        why = QStringLiteral("memo : le point de rendez-vous « %1 » ne peut pas être ouvert (%2) ; "
                             "un nouveau démarrage ne pourra pas rappeler cette fenêtre.")
                  .arg(socketPath(), server->errorString());
        delete server;
        server = nullptr;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::takeConnections);
    return true;
}

void SingleInstance::takeConnections() {
    while (server && server->hasPendingConnections()) {
        QLocalSocket* socket = server->nextPendingConnection();
        if (!sameUser(int(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this,
                [this, socket, received] { read(socket, received.get()); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(requestWaitMilliseconds, socket, [socket] { socket->abort(); });
        read(socket, received.get());
    }
}

void SingleInstance::read(QLocalSocket* socket, QByteArray* received) {
    while (socket->bytesAvailable() > 0 && received->size() < request.size())
        received->append(socket->read(request.size() - received->size()));
    if (*received == request) {
        // One request per connection; whatever follows is not read.
        disconnect(socket, nullptr, this, nullptr);
        socket->disconnectFromServer();
        emit showRequested();
    } else if (!request.startsWith(*received)) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
}
