// The setup-value editor at fixed pixel positions, and the hook through which
// a machine window runs it. The editor never talks to the machine.
#include "machine_window/ui/form_change_setup_value.h"

#include <algorithm>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include "machine_window/ui/machine_window_hooks.h"

namespace {

// The edit mask of an edit. A shown value that the mask cannot hold is shown
// whole without it, and the mask comes back at the operator's first change.
const char* const EDIT_MASK = "edit_mask";

// The class library's mask as Qt writes it: an optional digit is '0', an
// optional letter or digit 'n', the blank is the placeholder; '!' has no
// counterpart (our texts keep their leading blanks themselves).
QString qt_input_mask(const char* mask) {
  // "!99.9" comes out as "00.0; ".
  QString out;
  for (const char* m = mask; *m; ++m) {
    if (*m == '9') out += QLatin1Char('0');
    else if (*m == 'a') out += QLatin1Char('n');
    else if (*m != '!') out += QLatin1Char(*m);
  }
  // The character after the semicolon is what Qt puts in unfilled places. A blank there matches
  // fits_edit_mask, which accepts a blank in an optional place.
  return out + QStringLiteral("; ");
}

QLabel* make_label(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h = 24) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setGeometry(x, y, w, h);
  return l;
}

QLineEdit* make_edit(QWidget* parent, const char* name, const char* mask) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  // The mask is kept as a property because set_edit may take the Qt mask off, and the handler
  // below needs the source text to put it back.
  e->setProperty(EDIT_MASK, QString::fromLatin1(mask));
  e->setInputMask(qt_input_mask(mask));
  // textEdited reports the operator's changes but not setText, so a value that set_edit shows
  // without a mask stays whole until someone types.
  QObject::connect(e, &QLineEdit::textEdited, e, [e] {
    if (e->inputMask().isEmpty()) e->setInputMask(qt_input_mask(e->property(EDIT_MASK).toString().toLatin1().constData()));
  });
  return e;
}

// Puts edit over the blanks of label that follow prefix.
void place_in_gap(QLabel* label, const char* prefix, int blanks, QLineEdit* edit) {
  // The label must already have its place, and both widgets need the same parent, because the
  // label's coordinates are used for the edit directly.
  const QFontMetrics fm(label->font());
  // prefix must repeat the start of the label's text exactly, or the edit slides off the gap.
  const int x = label->x() + fm.horizontalAdvance(QString::fromLatin1(prefix));
  const int w = std::max(fm.horizontalAdvance(QString(blanks, QLatin1Char(' '))), 24);
  edit->setGeometry(x, label->y(), w, label->height());
  // Label and edit overlap, so the edit is brought to the front.
  edit->raise();
}

void set_edit(QLineEdit* edit, const std::string& text) {
  const QByteArray mask = edit->property(EDIT_MASK).toString().toLatin1();
  // The mask is settled before the text goes in, since a mask in force would cut the text. A
  // tolerance of 100 does not fit "99", so it is shown without a mask, reads back as "100", equals
  // the record's own text and is not stored.
  edit->setInputMask(fits_edit_mask(mask.constData(), text) ? qt_input_mask(mask.constData()) : QString());
  edit->setText(QString::fromLatin1(text.data(), qsizetype(text.size())));
}

// With a mask every place counts, blanks included, so values read by position.
std::string edit_text(const QLineEdit* edit) {
  // text() drops the blanks of a masked edit: " 5.5" would return as "5.5", with its point in the
  // wrong place for the mask. displayText() keeps them, so a 5 in a two-digit edit returns as "5
  // ", which still parses as 5.
  return (edit->inputMask().isEmpty() ? edit->text() : edit->displayText()).toLatin1().toStdString();
}

QComboBox* make_combo(QWidget* parent, const char* name, int x, int y, int w) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setGeometry(x, y, w, 26);
  c->setMaxVisibleItems(16);
  return c;
}

TForm_change_setupValue::RadioGroup make_radio_group(QWidget* parent, const char* name, const char* caption,
                                                    std::initializer_list<const char*> items, int columns, int x,
                                                    int y, int w, int h) {
  TForm_change_setupValue::RadioGroup g;
  g.box = new QGroupBox(QString::fromLatin1(caption), parent);
  g.box->setObjectName(QString::fromLatin1(name));
  g.box->setGeometry(x, y, w, h);
  // The box is the parent of the group and the buttons, so they go when it goes.
  g.group = new QButtonGroup(g.box);
  g.group->setExclusive(true);
  // Rounds up: three items in one column need 3 rows, two items in two columns need 1.
  const int rows = (int(items.size()) + columns - 1) / columns;
  const int column_width = (w - 16) / columns;
  // The 28 pixels leave room for the caption and border: a box 100 high with three rows gives 72 /
  // 3 = 24 a row. The inner max prevents a division by zero for an empty list, the outer one keeps
  // rows from overlapping.
  const int row_height = std::max((h - 28) / std::max(rows, 1), 22);
  int i = 0;
  for (const char* item : items) {
    auto* b = new QRadioButton(QString::fromLatin1(item), g.box);
    b->setObjectName(QStringLiteral("%1_%2").arg(QString::fromLatin1(name)).arg(i));
    // Items run down a column before the next one starts: i / rows is the column, i % rows the
    // row.
    b->setGeometry(10 + (i / rows) * column_width, 22 + (i % rows) * row_height, column_width - 4, 22);
    // The id is the item's position, and read_setup_controls stores that number as the field's
    // byte. Reordering a caption list therefore changes what the record means.
    g.group->addButton(b, i);
    ++i;
  }
  return g;
}

}  // namespace

// checkedId() gives -1 when no button is checked, the same number SetupControls uses for no
// choice.
int TForm_change_setupValue::RadioGroup::index() const { return group ? group->checkedId() : -1; }

void TForm_change_setupValue::RadioGroup::set_index(int index) {
  if (!group) return;
  // An index without a button, such as -1, falls through to clearing the group.
  if (QAbstractButton* b = group->button(index)) {
    b->setChecked(true);
    return;
  }
  // an exclusive group only lets go of its choice while exclusiveness is off
  if (QAbstractButton* checked = group->checkedButton()) {
    // Exclusiveness must be back on afterwards, or two choices could be checked together.
    group->setExclusive(false);
    checked->setChecked(false);
    group->setExclusive(true);
  }
}

QRadioButton* TForm_change_setupValue::RadioGroup::choice(int index) const {
  // Null for an index outside the list. The constructor uses the buttons found here to line up
  // edits and combos with their rows.
  return group ? qobject_cast<QRadioButton*>(group->button(index)) : nullptr;
}

// Child positions are relative to the enclosing group box, not to the dialog. A radio group has to
// exist before the edits laid over its rows, because their positions are read from its buttons.
TForm_change_setupValue::TForm_change_setupValue(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("Form_change_setupValue"));
  setWindowTitle(QStringLiteral("Change Setup Value"));
  setFont(QFont(QStringLiteral("Courier New")));
  resize(874, 728);

  // the left column: the machine's own setup
  GroupBox_system = new QGroupBox(QStringLiteral("System Setup"), this);
  GroupBox_system->setObjectName(QStringLiteral("GroupBox_system"));
  GroupBox_system->setGeometry(8, 8, 424, 640);
  QWidget* s = GroupBox_system;

  Label_startupMenu = make_label(s, "Label_startupMenu", "Startup Menu:", 16, 30, 170);
  ComboBox_startupMenu = make_combo(s, "ComboBox_startupMenu", 190, 28, 218);
  RadioGroup2 = make_radio_group(s, "RadioGroup2", "Copy Area:", {"System and Files", "Whole Media"}, 1, 16, 66,
                                 392, 78);
  RadioGroup1 = make_radio_group(s, "RadioGroup1", "Button Beep:", {"ON", "OFF"}, 2, 16, 150, 392, 54);
  RadioGroup3 = make_radio_group(s, "RadioGroup3", "Target Tolerance:",
                                 {"No Limit", "100% Same", "Allow Tolerance (+   %,-   %)"}, 1, 16, 210, 392, 100);
  {
    QRadioButton* allow = RadioGroup3.choice(2);
    const QFontMetrics fm(allow->font());
    // The caption starts after the round indicator and its spacing, and both widths depend on the
    // style, so they are asked for instead of fixed.
    const int text_x = allow->x() + style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                       style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
    // The parent is the group's box because the button positions used below are relative to it.
    MaskEdit_Plus = make_edit(RadioGroup3.box, "MaskEdit_Plus", setup_mask::two_digits);
    MaskEdit_Minus = make_edit(RadioGroup3.box, "MaskEdit_Minus", setup_mask::two_digits);
    const int w = std::max(fm.horizontalAdvance(QStringLiteral("   ")), 28);
    // The measured pieces must match the third caption above, letter for letter, for the edits to
    // cover its two gaps.
    MaskEdit_Plus->setGeometry(text_x + fm.horizontalAdvance(QStringLiteral("Allow Tolerance (+")), allow->y(), w,
                               allow->height());
    MaskEdit_Minus->setGeometry(text_x + fm.horizontalAdvance(QStringLiteral("Allow Tolerance (+   %,-")),
                                allow->y(), w, allow->height());
  }
  Label_tolerance = make_label(s, "Label_tolerance", "0% to 50% (51% means no limit)", 24, 314, 384);
  RadioGroup4 = make_radio_group(s, "RadioGroup4", "Asynchronous:", {"Enable", "Disable"}, 2, 16, 346, 392, 54);
  RadioGroup5 =
      make_radio_group(s, "RadioGroup5", "Check Before Copy:", {"Do NOT Check", "Do Check"}, 2, 16, 408, 392, 54);

  GroupBox_powerOff = new QGroupBox(QStringLiteral("Power Off Between Copy+Compare:"), s);
  GroupBox_powerOff->setObjectName(QStringLiteral("GroupBox_powerOff"));
  GroupBox_powerOff->setGeometry(16, 470, 392, 64);
  Label_powerOff = make_label(GroupBox_powerOff, "Label_powerOff", "(0 to 15)     Seconds", 12, 28, 368);
  MaskEdit_powerOff = make_edit(GroupBox_powerOff, "MaskEdit_powerOff", setup_mask::two_digits);
  // The label has five blanks after the bracket: the first belongs to the prefix, the other four
  // make the edit's gap.
  place_in_gap(Label_powerOff, "(0 to 15) ", 4, MaskEdit_powerOff);

  Label_workingMode = make_label(s, "Label_workingMode", "Working Mode:", 16, 552, 170);
  ComboBox_workingMode = make_combo(s, "ComboBox_workingMode", 190, 550, 218);

  // the right column: burn-in, with the media check below it
  GroupBox_burnin = new QGroupBox(QStringLiteral("Burn-in"), this);
  GroupBox_burnin->setObjectName(QStringLiteral("GroupBox_burnin"));
  GroupBox_burnin->setGeometry(440, 8, 426, 640);
  QWidget* b = GroupBox_burnin;

  RadioGroup_burnin =
      make_radio_group(b, "RadioGroup_burnin", "Burn-In", {"Burn Loop      ", "Burn Time      "}, 1, 16, 26, 394, 84);
  MaskEdit_burnLoop = make_edit(RadioGroup_burnin.box, "MaskEdit_burnLoop", setup_mask::five_digits);
  // With two rows in a box 84 high, a row takes (84 - 28) / 2 = 28 pixels, so the loop edit sits
  // at 22 and the time combo at 50.
  MaskEdit_burnLoop->setGeometry(190, RadioGroup_burnin.choice(0)->y(), 120, 24);
  ComboBox_burnTime = make_combo(RadioGroup_burnin.box, "ComboBox_burnTime", 190, RadioGroup_burnin.choice(1)->y(), 150);

  Label_burnRange = make_label(b, "Label_burnRange", "Test Range:    %", 16, 122, 300);
  MaskEdit_BurnRange = make_edit(b, "MaskEdit_BurnRange", setup_mask::three_digits);
  place_in_gap(Label_burnRange, "Test Range:", 4, MaskEdit_BurnRange);
  Label_badLimit = make_label(b, "Label_badLimit", "Bad Limit:", 16, 156, 170);
  MaskEdit_badLimit = make_edit(b, "MaskEdit_badLimit", setup_mask::five_digits);
  MaskEdit_badLimit->setGeometry(190, 156, 100, 24);

  RadioGroup_dataPattern = make_radio_group(b, "RadioGroup_dataPattern", "Data Pattern",
                                            {"Auto Pattern      ", "User Defined      "}, 1, 16, 190, 394, 84);
  MaskEdit_dataPattern = make_edit(RadioGroup_dataPattern.box, "MaskEdit_dataPattern", setup_mask::pattern);
  MaskEdit_dataPattern->setGeometry(230, RadioGroup_dataPattern.choice(1)->y(), 60, 24);

  Label_compareCount = make_label(b, "Label_compareCount", "Compare Count Per Loop:", 16, 288, 240);
  MaskEdit_CompareCount = make_edit(b, "MaskEdit_CompareCount", setup_mask::five_digits);
  MaskEdit_CompareCount->setGeometry(260, 288, 100, 24);

  GroupBox_powerOffBurnin = new QGroupBox(QStringLiteral("Power Off Between Loop:"), b);
  GroupBox_powerOffBurnin->setObjectName(QStringLiteral("GroupBox_powerOffBurnin"));
  GroupBox_powerOffBurnin->setGeometry(16, 322, 394, 64);
  Label_powerOffBurnin =
      make_label(GroupBox_powerOffBurnin, "Label_powerOffBurnin", "(0 to 15)     Seconds", 12, 28, 368);
  MaskEdit_poweroff_burnin = make_edit(GroupBox_powerOffBurnin, "MaskEdit_poweroff_burnin", setup_mask::two_digits);
  place_in_gap(Label_powerOffBurnin, "(0 to 15) ", 4, MaskEdit_poweroff_burnin);

  GroupBox_media = new QGroupBox(QStringLiteral("Media Check(H3/H5)"), b);
  GroupBox_media->setObjectName(QStringLiteral("GroupBox_media"));
  GroupBox_media->setGeometry(16, 400, 394, 220);
  QWidget* m = GroupBox_media;
  Label_H3_range = make_label(m, "Label_H3_range", "Test Range:      %", 12, 30, 360);
  MaskEdit_H3_range = make_edit(m, "MaskEdit_H3_range", setup_mask::three_digits);
  place_in_gap(Label_H3_range, "Test Range: ", 5, MaskEdit_H3_range);
  Label_errorLimit = make_label(m, "Label_errorLimit", "Error Limit:", 12, 72, 150);
  ComboBox_errorLimit = make_combo(m, "ComboBox_errorLimit", 170, 70, 150);
  Label_read = make_label(m, "Label_read", "Minimum Read Speed      MB/Second", 12, 116, 370);
  MaskEdit_read = make_edit(m, "MaskEdit_read", setup_mask::speed);
  place_in_gap(Label_read, "Minimum Read Speed ", 5, MaskEdit_read);
  Label_write = make_label(m, "Label_write", "Minimum WriteSpeed      MB/Second", 12, 156, 370);
  MaskEdit_write = make_edit(m, "MaskEdit_write", setup_mask::speed);
  place_in_gap(Label_write, "Minimum WriteSpeed ", 5, MaskEdit_write);

  Button_OK = new QPushButton(QStringLiteral("OK"), this);
  Button_OK->setObjectName(QStringLiteral("Button_OK"));
  Button_OK->setGeometry(250, 662, 150, 50);
  connect(Button_OK, &QPushButton::clicked, this, &TForm_change_setupValue::Button_OKClick);
  Button2 = new QPushButton(QStringLiteral("Abort"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(474, 662, 150, 50);
  // Ends the dialog without reading the controls, so setup_value_ keeps its last contents.
  connect(Button2, &QPushButton::clicked, this, [this] { done(RESULT_ABORT); });
  Button_TEST = new QPushButton(QStringLiteral("TEST"), this);
  Button_TEST->setObjectName(QStringLiteral("Button_TEST"));
  Button_TEST->setGeometry(760, 662, 100, 50);
  Button_TEST->hide();
  connect(Button_TEST, &QPushButton::clicked, this, &TForm_change_setupValue::Button_TESTClick);

  auto on_choice = [this](QButtonGroup* group, void (TForm_change_setupValue::*rule)()) {
    // idToggled also fires when code changes the choice, so show_controls sets off the rules too.
    // A change reports the old button going off and the new one going on; the rule runs for the
    // latter, when index() already gives the new choice.
    connect(group, &QButtonGroup::idToggled, this, [this, rule](int, bool checked) {
      if (checked) (this->*rule)();
    });
  };
  on_choice(RadioGroup3.group, &TForm_change_setupValue::RadioGroup3Click);
  on_choice(RadioGroup_burnin.group, &TForm_change_setupValue::RadioGroup_burninClick);
  on_choice(RadioGroup_dataPattern.group, &TForm_change_setupValue::RadioGroup_dataPatternClick);

  ComboBox_startupMenu->clear();
  for (const char* t : startup_menu_texts()) ComboBox_startupMenu->addItem(QString::fromLatin1(t));
  // Rows go in by table order, so a combo's index is the table row that read_setup_controls looks
  // up.
  for (const SetupTableRow& r : working_mode_list()) ComboBox_workingMode->addItem(QString::fromStdString(r.text));
  for (const SetupTableRow& r : burn_time_table()) ComboBox_burnTime->addItem(QString::fromStdString(r.text));
  for (const SetupTableRow& r : error_limit_table()) ComboBox_errorLimit->addItem(QString::fromStdString(r.text));
  // A combo box selects its first row when items are added to an empty one. Going back to -1
  // leaves it without a choice until a record is shown.
  for (QComboBox* c : {ComboBox_startupMenu, ComboBox_workingMode, ComboBox_burnTime, ComboBox_errorLimit})
    c->setCurrentIndex(-1);

  setTabOrder(ComboBox_startupMenu, Button_OK);
  // Enter then presses OK, even while an edit has the focus.
  Button_OK->setDefault(true);
}

// Takes a snapshot without changing a widget, so saving and the enabling rules can share it.
// Disabled controls are included; read_setup_controls decides what counts.
SetupControls TForm_change_setupValue::controls() const {
  SetupControls c;
  c.startup_menu = ComboBox_startupMenu->currentIndex();
  c.copy_area = RadioGroup2.index();
  c.button_beep = RadioGroup1.index();
  c.tolerance = RadioGroup3.index();
  c.tolerance_plus = edit_text(MaskEdit_Plus);
  c.tolerance_minus = edit_text(MaskEdit_Minus);
  c.async_mode = RadioGroup4.index();
  c.check_before_copy = RadioGroup5.index();
  c.power_off = edit_text(MaskEdit_powerOff);
  c.working_mode = ComboBox_workingMode->currentIndex();
  c.burnin_mode = RadioGroup_burnin.index();
  c.burn_loop = edit_text(MaskEdit_burnLoop);
  c.burn_time = ComboBox_burnTime->currentIndex();
  c.burn_range = edit_text(MaskEdit_BurnRange);
  c.bad_limit = edit_text(MaskEdit_badLimit);
  c.data_pattern = RadioGroup_dataPattern.index();
  c.user_pattern = edit_text(MaskEdit_dataPattern);
  c.compare_count = edit_text(MaskEdit_CompareCount);
  c.power_off_burnin = edit_text(MaskEdit_poweroff_burnin);
  c.h3_range = edit_text(MaskEdit_H3_range);
  c.error_limit = ComboBox_errorLimit->currentIndex();
  c.read_speed = edit_text(MaskEdit_read);
  c.write_speed = edit_text(MaskEdit_write);
  return c;
}

// Counterpart of controls(): a new field needs a line in both, or it would be shown and not read,
// or the reverse. Setting a group may run its enabling rule halfway through, which does no harm
// because that rule depends on its own group alone.
void TForm_change_setupValue::show_controls(const SetupControls& c) {
  ComboBox_startupMenu->setCurrentIndex(c.startup_menu);
  RadioGroup2.set_index(c.copy_area);
  RadioGroup1.set_index(c.button_beep);
  RadioGroup3.set_index(c.tolerance);
  set_edit(MaskEdit_Plus, c.tolerance_plus);
  set_edit(MaskEdit_Minus, c.tolerance_minus);
  RadioGroup4.set_index(c.async_mode);
  RadioGroup5.set_index(c.check_before_copy);
  set_edit(MaskEdit_powerOff, c.power_off);
  ComboBox_workingMode->setCurrentIndex(c.working_mode);
  RadioGroup_burnin.set_index(c.burnin_mode);
  set_edit(MaskEdit_burnLoop, c.burn_loop);
  ComboBox_burnTime->setCurrentIndex(c.burn_time);
  set_edit(MaskEdit_BurnRange, c.burn_range);
  set_edit(MaskEdit_badLimit, c.bad_limit);
  RadioGroup_dataPattern.set_index(c.data_pattern);
  set_edit(MaskEdit_dataPattern, c.user_pattern);
  set_edit(MaskEdit_CompareCount, c.compare_count);
  set_edit(MaskEdit_poweroff_burnin, c.power_off_burnin);
  set_edit(MaskEdit_H3_range, c.h3_range);
  ComboBox_errorLimit->setCurrentIndex(c.error_limit);
  set_edit(MaskEdit_read, c.read_speed);
  set_edit(MaskEdit_write, c.write_speed);
}

void TForm_change_setupValue::set_setup_value(const uint8_t* record256) {
  // The 256 bytes are copied, so the caller's buffer is not needed after this call.
  setup_value_.load(record256);
  // Starts from the present controls because show_setup_values skips the working mode for an
  // unknown byte. An empty SetupControls would clear that combo instead of leaving it alone.
  SetupControls c = controls();
  show_setup_values(setup_value_, c);
  show_controls(c);
  // The rules are run by hand because a group set to the choice it already has sends no signal,
  // and on_choice ignores a choice being cleared.
  RadioGroup3Click();
  RadioGroup_burninClick();
  RadioGroup_dataPatternClick();
}

// Gives the record as last loaded or accepted. What the operator has typed since is not in it
// until Button_OKClick has run.
void TForm_change_setupValue::get_setup_value(uint8_t* out256) const { setup_value_.store(out256); }

// record must already hold the values the controls were filled from, since unchanged texts are
// recognised by comparing with it and unwritten fields keep its bytes.
void TForm_change_setupValue::read_controls(MACHINE_SETUP_VALUE& record) const {
  read_setup_controls(controls(), record);
}

void TForm_change_setupValue::Button_OKClick() {
  // Must come before done(), because edit_setup_values_dialog fetches the record as soon as exec()
  // returns.
  read_controls(setup_value_);
  done(QDialog::Accepted);
}

void TForm_change_setupValue::Button_TESTClick() {
  // Runs the controls through a record and back to the screen, so the dialog shows what would be
  // stored: a loop count typed as "007" comes back as "7". The result also becomes setup_value_,
  // but the caller's bytes change only after OK.
  MACHINE_SETUP_VALUE copy = setup_value_;
  read_controls(copy);
  set_setup_value(copy.bytes.data());
}

void TForm_change_setupValue::RadioGroup3Click() {
  // The choice is read afresh from the widgets, so the rule can be called at any moment and gives
  // the same result when repeated.
  const bool on = setup_enables(controls()).tolerance_edits;
  MaskEdit_Plus->setEnabled(on);
  MaskEdit_Minus->setEnabled(on);
}

void TForm_change_setupValue::RadioGroup_burninClick() {
  // setup_enables makes one flag the opposite of the other, so exactly one of these two inputs is
  // usable.
  const SetupEnables e = setup_enables(controls());
  MaskEdit_burnLoop->setEnabled(e.burn_loop);
  ComboBox_burnTime->setEnabled(e.burn_time);
}

void TForm_change_setupValue::RadioGroup_dataPatternClick() {
  // Disabling keeps the text in the edit, so it is there again when the operator returns to the
  // user pattern.
  MaskEdit_dataPattern->setEnabled(setup_enables(controls()).user_pattern);
}

namespace {
// One editor serves the whole program. The guarded pointer turns null when the dialog is deleted,
// so Form_change_setupValue() does not hand out a dead one.
struct Editor {
  QPointer<TForm_change_setupValue> form;
  QMetaObject::Connection quit_connection;
};
Editor& editor() {
  static Editor e;
  return e;
}
}  // namespace

void create_setup_value_editor() {
  // A widget cannot be made before the application object, so the call does nothing until that
  // exists.
  if (!qApp) return;
  Editor& e = editor();
  if (!e.form) e.form = new TForm_change_setupValue(nullptr);
  // The stored connection keeps repeated calls from adding a second quit handler.
  if (!e.quit_connection)
    e.quit_connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { destroy_setup_value_editor(); });
}

// The editor has no parent to delete it. Calling this twice is fine, as the pointer is null by
// then.
void destroy_setup_value_editor() { delete editor().form.data(); }

TForm_change_setupValue* Form_change_setupValue() { return editor().form.data(); }

// Returns true after OK, and that is the one path that writes to values256, which must have room
// for 256 bytes. The window argument is not used.
bool edit_setup_values_dialog(QWidget*, uint8_t* values256, DialogRun& run) {
  TForm_change_setupValue* d = Form_change_setupValue();
  // one showing at a time: the editor is shared by every machine window
  if (!d || !values256 || d->isVisible()) return false;
  d->set_setup_value(values256);
  d->Button_OK->setFocus();
  // Handed over before exec(), which blocks until the dialog ends, so whoever holds run can reach
  // the dialog meanwhile.
  run.dialog = d;
  if (run.cancelled) return false;
  // exec() runs its own event loop, and the editor may be deleted during it. d would then dangle,
  // while guard turns null.
  QPointer<QDialog> guard(d);
  const int result = d->exec();
  // Abort returns 3 and the close box 0, so both end here along with a cancelled run, and the
  // caller's values stay untouched.
  if (!guard || run.cancelled || result != QDialog::Accepted) return false;
  d->get_setup_value(values256);
  return true;
}
