// The single-instance rule over QLockFile and QLocalServer.
#include "platform/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <cstdio>
#include <unistd.h>

namespace {
constexpr const char* kRaise = "raise\n";
constexpr int kWaitMs = 2000;
}  // namespace

QString SingleInstance::default_name() { return QStringLiteral("portwatch-%1").arg(uint(::getuid())); }

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent), name_(name) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  if (lock_) lock_->unlock();
}

QString SingleInstance::lock_file_path() const { return QDir::temp().filePath(name_ + QStringLiteral(".lock")); }

bool SingleInstance::try_become_primary() {
  if (primary_) return true;
  lock_ = std::make_unique<QLockFile>(lock_file_path());
  // Age is no sign of a dead holder; QLockFile still takes over the lock of a
  // process that no longer runs.
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    if (lock_->error() == QLockFile::LockFailedError) {
      lock_.reset();
      if (!send_raise()) std::fprintf(stderr, "another instance holds %s but did not answer\n", qPrintable(name_));
      return false;
    }
    // The lock cannot be made at all (no temporary folder): run without the rule.
    std::fprintf(stderr, "single-instance lock %s not available\n", qPrintable(lock_file_path()));
    lock_.reset();
  }
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // We hold the lock, so a socket left under the name is a dead instance's.
  QLocalServer::removeServer(name_);
  if (!server_->listen(name_))
    std::fprintf(stderr, "single-instance server %s: %s\n", qPrintable(name_), qPrintable(server_->errorString()));
  connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::on_new_connection);
  primary_ = true;
  return true;
}

void SingleInstance::on_new_connection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto read_lines = [this, socket] {
      while (socket->canReadLine()) {
        QByteArray line = socket->readLine().trimmed();
        if (line == "raise") emit raise_requested();
      }
    };
    connect(socket, &QLocalSocket::readyRead, this, read_lines);
    read_lines();
  }
}

bool SingleInstance::send_raise() {
  QLocalSocket socket;
  // The first instance may hold the lock a moment before it listens.
  for (int attempt = 0;; ++attempt) {
    socket.connectToServer(name_);
    if (socket.waitForConnected(kWaitMs)) break;
    if (attempt >= 10) return false;
    socket.abort();
    ::usleep(100 * 1000);
  }
  socket.write(kRaise);
  bool ok = socket.waitForBytesWritten(kWaitMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kWaitMs);
  return ok;
}
