// A machine window's log viewer and the offline icon's modal viewer.
#include "log/ui/log_viewer_windows.h"

#include <QPointer>

#include "log/ui/form_show_log.h"

namespace {
class MachineLogViewer final : public MachineLogWindow {
 public:
  explicit MachineLogViewer(const MachineLogWindowArgs& args)
      : form_(new TForm_ShowLog(args.machine_info, args.title, args.log_database_path, args.database_folder)) {}
  ~MachineLogViewer() override { delete form_.data(); }

  void show_window() override {
    if (!form_) return;
    form_->show();
    form_->raise();
    form_->activateWindow();
  }
  void set_title(const std::string& title) override {
    if (form_) form_->set_title(title);
  }
  void add_log_record(const uint8_t* record, uint32_t length) override {
    if (form_) form_->add_record_row(record, length);
  }
  TForm_ShowLog* form() const { return form_.data(); }

 private:
  QPointer<TForm_ShowLog> form_;
};
}  // namespace

MachineLogWindow* make_machine_log_window(const MachineLogWindowArgs& args) { return new MachineLogViewer(args); }

TForm_ShowLog* log_viewer_form(MachineLogWindow* window) {
  auto* viewer = dynamic_cast<MachineLogViewer*>(window);
  return viewer ? viewer->form() : nullptr;
}

void run_offline_log_viewer(QWidget* /*parent: the viewer has no owner window*/, const MACHINE_INFO* record,
                            const std::string& title, const std::string& log_database_path,
                            const std::string& database_folder) {
  QPointer<TForm_ShowLog> form = new TForm_ShowLog(record, title, log_database_path, database_folder);
  form->exec();
  // the program may be ending while the viewer is open; it goes in every case
  delete form.data();
}
