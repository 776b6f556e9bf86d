// One running program per user: a lock file and a local server under one
// name. A second start hands "raise" to the first and ends.
#pragma once
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLockFile;

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // "portwatch-<uid>"
  static QString default_name();

  explicit SingleInstance(const QString& name = default_name(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this is the first instance: it holds the lock and listens for
  // "raise". False when another holds it; that one has been sent "raise"
  // (as far as it could be reached) and the caller should end with 0.
  bool try_become_primary();
  bool is_primary() const { return primary_; }
  const QString& name() const { return name_; }
  QString lock_file_path() const;

 signals:
  // Another start asked the first instance to show itself.
  void raise_requested();

 private:
  void on_new_connection();
  bool send_raise();

  QString name_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
  bool primary_ = false;
};
