// The setup-value editor: one dialog for the whole program that shows a
// machine's 256-byte setup record and takes the operator's changes into it.
#pragma once
#include <cstdint>

#include <QDialog>

#include "machine_window/setup_values.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
struct DialogRun;

class TForm_change_setupValue : public QDialog {
  Q_OBJECT

 public:
  static constexpr int RESULT_ABORT = 3;  // "Abort"; OK is QDialog::Accepted

  explicit TForm_change_setupValue(QWidget* owner = nullptr);

  // Replaces the dialog's copy and shows every field.
  void set_setup_value(const uint8_t* record256);
  void get_setup_value(uint8_t* out256) const;
  // The controls into record; fields not taken keep their bytes.
  void read_controls(MACHINE_SETUP_VALUE& record) const;

  SetupControls controls() const;
  void show_controls(const SetupControls& controls);

  void Button_OKClick();
  void Button_TESTClick();
  void RadioGroup3Click();
  void RadioGroup_burninClick();
  void RadioGroup_dataPatternClick();

  // A radio group: the box with its caption and the group that numbers its choices.
  struct RadioGroup {
    QGroupBox* box = nullptr;
    QButtonGroup* group = nullptr;
    int index() const;
    void set_index(int index);
    QRadioButton* choice(int index) const;
  };

  QGroupBox* GroupBox_system = nullptr;
  QGroupBox* GroupBox_burnin = nullptr;
  QGroupBox* GroupBox_media = nullptr;
  QGroupBox* GroupBox_powerOff = nullptr;
  QGroupBox* GroupBox_powerOffBurnin = nullptr;

  QLabel* Label_startupMenu = nullptr;
  QComboBox* ComboBox_startupMenu = nullptr;
  RadioGroup RadioGroup2;
  RadioGroup RadioGroup1;
  RadioGroup RadioGroup3;
  QLineEdit* MaskEdit_Plus = nullptr;
  QLineEdit* MaskEdit_Minus = nullptr;
  QLabel* Label_tolerance = nullptr;
  RadioGroup RadioGroup4;
  RadioGroup RadioGroup5;
  QLabel* Label_powerOff = nullptr;
  QLineEdit* MaskEdit_powerOff = nullptr;
  QLabel* Label_workingMode = nullptr;
  QComboBox* ComboBox_workingMode = nullptr;

  RadioGroup RadioGroup_burnin;
  QLineEdit* MaskEdit_burnLoop = nullptr;
  QComboBox* ComboBox_burnTime = nullptr;
  QLabel* Label_burnRange = nullptr;
  QLineEdit* MaskEdit_BurnRange = nullptr;
  QLabel* Label_badLimit = nullptr;
  QLineEdit* MaskEdit_badLimit = nullptr;
  RadioGroup RadioGroup_dataPattern;
  QLineEdit* MaskEdit_dataPattern = nullptr;
  QLabel* Label_compareCount = nullptr;
  QLineEdit* MaskEdit_CompareCount = nullptr;
  QLabel* Label_powerOffBurnin = nullptr;
  QLineEdit* MaskEdit_poweroff_burnin = nullptr;

  QLabel* Label_H3_range = nullptr;
  QLineEdit* MaskEdit_H3_range = nullptr;
  QLabel* Label_errorLimit = nullptr;
  QComboBox* ComboBox_errorLimit = nullptr;
  QLabel* Label_read = nullptr;
  QLineEdit* MaskEdit_read = nullptr;
  QLabel* Label_write = nullptr;
  QLineEdit* MaskEdit_write = nullptr;

  QPushButton* Button_OK = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button_TEST = nullptr;

 private:
  MACHINE_SETUP_VALUE setup_value_;
};

// Makes the editor (after QApplication); it goes when the application is
// about to quit.
void create_setup_value_editor();
void destroy_setup_value_editor();
TForm_change_setupValue* Form_change_setupValue();
// For the machine window's setup hook: shows values256, and on OK writes the edited record back into it.
bool edit_setup_values_dialog(QWidget* parent, uint8_t* values256, DialogRun& run);
