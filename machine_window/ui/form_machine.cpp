// TFormMachine: the run-time build at the layout's fixed positions, the sink
// that forwards to the port display and copies what changed, the commands,
// the snapshot, and the rules for a machine that leaves while a dialog is open.
#include "machine_window/ui/form_machine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QDialog>
#include <QFrame>
#include <QGlyphRun>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPainter>
#include <QPaintEngine>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <qdrawutil.h>

#include "common/clock.h"
#include "common/messages.h"
#include "common/text_helpers.h"
#include "link/command_machine.h"
#include "machine_window/ui/machine_texts.h"
#include "machine_window/ui/window_position.h"
#include "platform/jpeg_writer.h"
#include "platform/screen_fit.h"

namespace {

constexpr const char* NOT_IN_STANDBY = "Machine Doesn't in Standby !";
constexpr const char* CAPTION_CANT_EXECUTE = "Can't Execute this function";
constexpr const char* CAPTION_ABORT_SETTING = "Abort Setting";
constexpr const char* PORT_FONT = "Courier New";
constexpr const char* TITLE_FONT = "Book Antiqua";
// Four Traditional Chinese characters: save screen.
constexpr const char* SAVE_SCREEN_CAPTION = "儲存畫面";
constexpr int PREVIEW_SKIP_TOP = 80;

// Fusion draws group boxes over a tinted picture; ours keep the colour they are
// given (silver boxes stay 192,192,192) inside a plain etched frame.
class PlainGroupBoxStyle : public QProxyStyle {
 public:
  PlainGroupBoxStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameGroupBox) {
      qDrawShadeRect(painter, option->rect.adjusted(0, 0, -1, -1), option->palette, true, 1, 0);
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
};

QStyle* group_box_style() {
  static PlainGroupBoxStyle* style = new PlainGroupBoxStyle;
  return style;
}

QColor to_qcolor(PortColour c) { return QColor(colour_red(c), colour_green(c), colour_blue(c)); }

void set_role_colour(QWidget* w, QPalette::ColorRole role, PortColour c) {
  QPalette p = w->palette();
  p.setColor(role, to_qcolor(c));
  w->setPalette(p);
}

void set_box_colour(QWidget* w, PortColour c) {
  w->setAutoFillBackground(true);
  set_role_colour(w, QPalette::Window, c);
}

void place(QWidget* w, const LayoutRect& r) { w->setGeometry(r.left, r.top, r.width, r.height); }

// The glyphs of the printable ASCII characters of one font, so a port line is
// drawn without shaping its text again at every paint.
struct AsciiGlyphs {
  QRawFont raw;
  std::array<quint32, 128> index{};
  std::array<qreal, 128> advance{};
  qreal ascent = 0;
  qreal descent = 0;
};

const AsciiGlyphs& ascii_glyphs(const QFont& font) {
  // kept until the process ends: fonts must not go after the application
  static auto* cache = new std::map<QString, std::unique_ptr<AsciiGlyphs>>;
  auto& slot = (*cache)[font.key()];
  if (!slot) {
    slot = std::make_unique<AsciiGlyphs>();
    slot->raw = QRawFont::fromFont(font);
    slot->ascent = slot->raw.ascent();
    slot->descent = slot->raw.descent();
    for (int c = 32; c < 127; ++c) {
      const QList<quint32> idx = slot->raw.glyphIndexesForString(QString(QChar(c)));
      if (idx.isEmpty()) continue;
      slot->index[size_t(c)] = idx[0];
      const QList<QPointF> adv = slot->raw.advancesForGlyphIndexes(idx);
      slot->advance[size_t(c)] = adv.isEmpty() ? 0 : adv[0].x();
    }
  }
  return *slot;
}

// The baseline of a line of height h: the text is centred upright.
qreal line_baseline(int h, const AsciiGlyphs& g) { return (h - (g.ascent + g.descent)) / 2 + g.ascent; }

// A read-only line's panel and text, drawn by Qt from the cached glyphs: a
// sunken panel, dark above and left, light below and right, the text centred
// upright. r is the line's own rectangle at the painter's origin.
void paint_line_with_qt(QPainter& painter, const QRect& r, const QPalette& pal, const QFont& font, const QString& t,
                        const AsciiGlyphs& g) {
  painter.fillRect(r.adjusted(1, 1, -1, -1), pal.brush(QPalette::Base));
  painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), pal.brush(QPalette::Dark));
  painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), pal.brush(QPalette::Dark));
  painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), pal.brush(QPalette::Light));
  painter.fillRect(QRect(r.right(), r.top() + 1, 1, r.height() - 1), pal.brush(QPalette::Light));
  if (t.isEmpty()) return;
  painter.setClipRect(r.adjusted(1, 1, -1, -1), Qt::IntersectClip);
  painter.setPen(pal.color(QPalette::Text));
  const qreal baseline = line_baseline(r.height(), g);
  // reused from paint to paint: no allocation once they have grown
  static QList<quint32> indexes;
  static QList<QPointF> positions;
  indexes.resize(0);
  positions.resize(0);
  qreal x = 3;
  for (QChar ch : t) {
    const char16_t c = ch.unicode();
    if (c < 32 || c > 126 || !g.raw.isValid()) {  // not a port text: let Qt shape it
      painter.setFont(font);
      painter.drawText(QPointF(3, baseline), t);
      return;
    }
    if (c != ' ') {  // a blank has no ink: only its advance counts
      indexes.push_back(g.index[c]);
      positions.push_back(QPointF(x, baseline));
    }
    x += g.advance[c];
  }
  if (indexes.isEmpty()) return;
  QGlyphRun run;
  run.setRawFont(g.raw);
  run.setGlyphIndexes(indexes);
  run.setPositions(positions);
  painter.drawGlyphRun(QPointF(0, 0), run);
}

// Blending every glyph into the picture again at each paint cost most of a
// redraw. Instead, Qt draws each line panel and each glyph, on its line's
// background and at its fraction of a pixel, once into a picture of the
// target's format; a line is then copied together from them. The pixels are
// Qt's own, as long as no two glyphs of a line ink the same column (checked
// for each line; Qt draws the line itself otherwise).
struct GlyphTile {
  QImage image;  // the glyph on the line's background, its pen position at column PAD
  int lo = 0;    // the columns it inks within the text area, lo > hi for none
  int hi = -1;
  bool usable = false;  // false when its ink reaches the picture's edge
};

struct LineStyle {
  static constexpr int PAD = 24;
  QImage panel;  // the line without text
  // by the pen position's fraction of a pixel, in 64ths
  std::vector<std::pair<int, std::array<std::unique_ptr<GlyphTile>, 128>>> tiles;
};

using LineStyleKey = std::tuple<const AsciiGlyphs*, int, int, int, quint64, quint64, quint64, quint64>;

bool solid_opaque(const QBrush& b) { return b.style() == Qt::SolidPattern && b.color().alpha() == 255; }

LineStyle& line_style(const LineStyleKey& key, QImage::Format format, const QSize& size, const QPalette& pal,
                      const AsciiGlyphs& g) {
  // kept until the process ends, like the glyphs they are drawn from
  static auto* styles = new std::map<LineStyleKey, std::unique_ptr<LineStyle>>;
  auto& slot = (*styles)[key];
  if (!slot) {
    slot = std::make_unique<LineStyle>();
    slot->panel = QImage(size, format);
    QPainter painter(&slot->panel);
    paint_line_with_qt(painter, QRect(QPoint(0, 0), size), pal, QFont(), QString(), g);
  }
  return *slot;
}

const GlyphTile& glyph_tile(LineStyle& style, char16_t c, int phase64, const QPalette& pal, const AsciiGlyphs& g) {
  auto at = std::find_if(style.tiles.begin(), style.tiles.end(), [&](const auto& t) { return t.first == phase64; });
  if (at == style.tiles.end()) {
    style.tiles.emplace_back(phase64, std::array<std::unique_ptr<GlyphTile>, 128>{});
    at = style.tiles.end() - 1;
  }
  std::unique_ptr<GlyphTile>& tile = at->second[c];
  if (tile) return *tile;
  tile = std::make_unique<GlyphTile>();
  const int h = style.panel.height();
  const int width = 2 * LineStyle::PAD + int(std::ceil(g.advance[c])) + 1;
  tile->image = QImage(width, h, style.panel.format());
  {
    QPainter painter(&tile->image);
    painter.fillRect(tile->image.rect(), pal.brush(QPalette::Base));
    painter.setPen(pal.color(QPalette::Text));
    QGlyphRun run;
    run.setRawFont(g.raw);
    run.setGlyphIndexes({g.index[c]});
    run.setPositions({QPointF(LineStyle::PAD + phase64 / 64.0, line_baseline(h, g))});
    painter.drawGlyphRun(QPointF(0, 0), run);
  }
  const quint32 background = reinterpret_cast<const quint32*>(style.panel.constScanLine(1))[1];
  tile->lo = width;
  tile->hi = -1;
  for (int y = 1; y < h - 1; ++y) {
    const auto* row = reinterpret_cast<const quint32*>(tile->image.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      if (row[x] == background) continue;
      tile->lo = std::min(tile->lo, x);
      tile->hi = std::max(tile->hi, x);
    }
  }
  tile->usable = tile->hi < 0 || (tile->lo > 0 && tile->hi < width - 1);
  return *tile;
}

// Paints the line from its style's pictures and leaves the painter clipped to
// it; false (nothing painted) where that would not give Qt's own pixels, or
// where the painter does not draw plainly into a picture of 32-bit pixels.
bool paint_line_from_tiles(QPainter& painter, const QRect& r, const QPalette& pal, const QString& t,
                           const AsciiGlyphs& g) {
  if (!g.raw.isValid() || r.topLeft() != QPoint(0, 0) || r.width() < 3 || r.height() < 3) return false;
  const QPaintEngine* engine = painter.paintEngine();
  const QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image || device->devicePixelRatio() != 1) return false;
  const QImage::Format format = static_cast<const QImage*>(device)->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) return false;
  const QTransform& m = painter.deviceTransform();
  if (m.type() > QTransform::TxTranslate || m.dx() != std::floor(m.dx()) || m.dy() != std::floor(m.dy())) return false;
  if (painter.opacity() != 1 || painter.compositionMode() != QPainter::CompositionMode_SourceOver) return false;
  const QBrush& base = pal.brush(QPalette::Base);
  const QBrush& dark = pal.brush(QPalette::Dark);
  const QBrush& light = pal.brush(QPalette::Light);
  if (!solid_opaque(base) || !solid_opaque(dark) || !solid_opaque(light)) return false;
  for (QChar ch : t)
    if (ch.unicode() < 32 || ch.unicode() > 126) return false;

  const LineStyleKey key{&g,
                         int(format),
                         r.width(),
                         r.height(),
                         base.color().rgba64(),
                         dark.color().rgba64(),
                         light.color().rgba64(),
                         pal.color(QPalette::Text).rgba64()};
  LineStyle& style = line_style(key, format, r.size(), pal, g);
  // Reused from paint to paint: it holds the panel of drawn_style, with
  // glyphs copied into the columns from written_from to written_to, which
  // alone need the panel back for a line of the same style.
  static QImage line;
  static const LineStyle* drawn_style = nullptr;
  static int written_from = 0;
  static int written_to = -1;
  if (line.size() != r.size() || line.format() != format) {
    line = QImage(r.size(), format);
    drawn_style = nullptr;
  }
  uchar* const bits = line.bits();
  const qsizetype stride = line.bytesPerLine();
  const uchar* const panel_bits = style.panel.constBits();
  if (drawn_style != &style) {
    std::memcpy(bits, panel_bits, size_t(line.sizeInBytes()));
    drawn_style = &style;
  } else if (written_from <= written_to) {
    for (int y = 1; y < r.height() - 1; ++y)
      std::memcpy(bits + y * stride + written_from * 4, panel_bits + y * stride + written_from * 4,
                  size_t(written_to - written_from + 1) * 4);
  }
  written_from = std::numeric_limits<int>::max();
  written_to = -1;

  constexpr int SPAN = 16;           // pixels; wider than any glyph of a port font
  const int right = r.width() - 2;  // the text area: columns 1..right, rows 1..height-2
  int inked = std::numeric_limits<int>::min();  // the last column a glyph inked
  qreal x = 3;
  for (QChar ch : t) {
    const char16_t c = ch.unicode();
    if (c != ' ') {  // a blank has no ink: only its advance counts
      const qreal whole = std::floor(x);
      const GlyphTile& tile = glyph_tile(style, c, int(std::lround((x - whole) * 64)), pal, g);
      if (!tile.usable) return false;
      if (tile.lo <= tile.hi) {
        const int shift = int(whole) - LineStyle::PAD;  // the line's column of the picture's column 0
        if (shift + tile.lo <= inked) return false;
        inked = shift + tile.hi;
        const int from = std::max(shift + tile.lo, 1);
        const int to = std::min(shift + tile.hi, right);
        if (from <= to) {
          const uchar* const tile_bits = tile.image.constBits() + (from - shift) * 4;
          const qsizetype tile_stride = tile.image.bytesPerLine();
          uchar* const line_bits = bits + from * 4;
          // A copy of a fixed width is a few moves, not a call. The columns
          // past the ink are background in the picture, and the next glyph
          // is copied over them.
          const bool fixed = to - from < SPAN && from + SPAN - 1 <= right && from - shift + SPAN <= tile.image.width();
          written_from = std::min(written_from, from);
          written_to = std::max(written_to, fixed ? from + SPAN - 1 : to);
          if (fixed) {
            for (int y = 1; y < r.height() - 1; ++y) {
              uchar* const d = line_bits + y * stride;
              const uchar* const s = tile_bits + y * tile_stride;
              for (int k = 0; k < SPAN * 4; k += 16) std::memcpy(d + k, s + k, 16);
            }
          } else {
            for (int y = 1; y < r.height() - 1; ++y)
              std::memcpy(line_bits + y * stride, tile_bits + y * tile_stride, size_t(to - from + 1) * 4);
          }
        }
      }
    }
    x += g.advance[c];
  }
  // a plain rectangle to clip to lets Qt copy the rows whole
  painter.setClipRect(r, Qt::IntersectClip);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(QPoint(0, 0), line);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  return true;
}

// A read-only line's panel and text, from the pictures where that gives the
// same pixels, else drawn by Qt. r is the line's own rectangle at the
// painter's origin.
void paint_port_line(QPainter& painter, const QRect& r, const QPalette& pal, const QFont& font, const QString& t,
                     const AsciiGlyphs& g) {
  if (!paint_line_from_tiles(painter, r, pal, t, g)) paint_line_with_qt(painter, r, pal, font, t, g);
}

// A read-only line that never has focus, a cursor or a selection: it paints its
// panel and its text itself from the cached glyphs.
class PortLineEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paint_port_line(painter, rect(), palette(), font(), text(), ascii_glyphs(font()));
  }
};

// A port box: a group box whose row strip draws it, so it hands out the style
// option it would paint itself with.
class PortBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;
  void style_option(QStyleOptionGroupBox* option) const { initStyleOption(option); }
};

// The boxes of one row and their two lines each, drawn by the row in one paint
// event. The boxes and lines stay as objects with their captions, texts, fonts,
// colours and places, but are never shown: laying out and painting 256 boxes
// and 512 lines one by one made a redraw slow. A line that changes repaints
// only its own rectangle.
class PortRowStrip : public QWidget {
 public:
  struct Port {
    PortBox* box = nullptr;
    std::array<PortLineWidget*, 2> line{};
    std::array<QRect, 2> line_rect;
    QRect lines;  // both lines, within the box
    const AsciiGlyphs* glyphs = nullptr;
  };
  using QWidget::QWidget;
  // The box and its lines are in their places and fonts already.
  size_t add(PortBox* box, PortLineWidget* line1, PortLineWidget* line2) {
    Port port{box, {line1, line2}, {line_rect(line1), line_rect(line2)}, QRect(), &ascii_glyphs(line1->font())};
    port.lines = port.line_rect[0].united(port.line_rect[1]).intersected(box->geometry());
    ports_.push_back(port);
    return ports_.size() - 1;
  }
  // Sets a line's text; its rectangle is repainted at the next flush when the
  // text or the colour changed.
  void set_line(size_t index, int which, const QString& text, bool colour_changed) {
    PortLineWidget* line = ports_[index].line[size_t(which)];
    if (line->text() != text) {
      line->setText(text);
    } else if (!colour_changed) {
      return;
    }
    changed_ += ports_[index].line_rect[size_t(which)];
  }
  // Where nothing but the parent's plain background lies under the row, the
  // row fills it itself, so a changed line costs no repaint of the parent.
  void paint_own_background() { setAttribute(Qt::WA_OpaquePaintEvent); }
  // The rectangle of a line of a box of this row, in the row's coordinates.
  static QRect line_rect(const PortLineWidget* line) {
    return QRect(line->parentWidget()->pos() + line->pos(), line->size());
  }
  // One repaint for all lines of the row set since the last flush.
  void flush() {
    if (changed_.isEmpty()) return;
    update(changed_);
    changed_ = QRegion();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QRegion& dirty = event->region();
    QPainter painter(this);
    if (testAttribute(Qt::WA_OpaquePaintEvent)) {
      const QWidget* parent = parentWidget();
      const QBrush background = parent->palette().brush(parent->backgroundRole());
      for (const QRect& r : dirty)
        if (!inside_lines(r)) painter.fillRect(r, background);
    }
    for (const Port& port : ports_) {
      const QRect box = port.box->geometry();
      if (!dirty.intersects(box)) continue;
      // The frame and caption only where more than the lines needs drawing.
      bool frame = false;
      for (const QRect& r : dirty) frame = frame || (r.intersects(box) && !port.lines.contains(r.intersected(box)));
      if (frame) paint_box(painter, *port.box);
      for (size_t k = 0; k < 2; ++k) {
        const QRect& r = port.line_rect[k];
        if (!dirty.intersects(r)) continue;
        const PortLineWidget* line = port.line[k];
        painter.save();
        painter.translate(r.topLeft());
        // a line reaching past its box is cut at the box's edge
        if (!box.contains(r)) painter.setClipRect(r.intersected(box).translated(-r.topLeft()));
        paint_port_line(painter, QRect(QPoint(0, 0), r.size()), line->palette(), line->font(), line->text(),
                        *port.glyphs);
        painter.restore();
      }
    }
  }

 private:
  // As the box would paint itself: its style, font, pen and background.
  static void paint_box(QPainter& painter, const PortBox& box) {
    painter.save();
    painter.translate(box.pos());
    painter.setClipRect(QRect(QPoint(0, 0), box.size()));
    const QPalette& pal = box.palette();
    painter.setPen(QPen(pal.brush(box.foregroundRole()), 1));
    painter.setBackground(pal.brush(box.backgroundRole()));
    painter.setFont(QFont(box.font(), &box));
    QStyleOptionGroupBox option;
    box.style_option(&option);
    box.style()->drawComplexControl(QStyle::CC_GroupBox, &option, &painter, &box);
    painter.restore();
  }

  // Whether a dirty rectangle lies within the two lines of one box, which paint every pixel of theirs.
  bool inside_lines(const QRect& r) const {
    for (const Port& port : ports_)
      if (port.lines.contains(r)) return true;
    return false;
  }

  std::vector<Port> ports_;
  QRegion changed_;
};

QLineEdit* make_read_only_edit(QWidget* parent, const char* name, const LayoutRect& r, const QFont& font,
                               const QString& text) {
  auto* e = new PortLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setAttribute(Qt::WA_OpaquePaintEvent);  // its panel fills every pixel
  e->setFont(font);
  e->setReadOnly(true);
  e->setFocusPolicy(Qt::NoFocus);
  e->setText(text);
  place(e, r);
  return e;
}

PortLineWidget* make_port_line(QWidget* box, int which, uint32_t port, const LayoutRect& r, const QFont& font) {
  auto* e = new PortLineWidget(box);
  e->setObjectName(QStringLiteral("portLine%1_%2").arg(which).arg(port));
  e->setFont(font);
  e->setText(QStringLiteral(" "));
  place(e, r);
  e->hide();
  return e;
}

}  // namespace

// ---------------------------------------------------------------- busy scope

TFormMachine::BusyScope::BusyScope(TFormMachine* form) : form_(form) { ++form->busy_depth_; }

TFormMachine::BusyScope::~BusyScope() {
  if (!form_) return;
  if (--form_->busy_depth_ == 0 && form_->leaving_) form_->deleteLater();
}

// ---------------------------------------------------------------- construction

TFormMachine::TFormMachine(QWidget* owner, COMMAND_MACHINE* command_machine, MACHINE_INFO* machine_info,
                           const std::string& database_folder, const std::string& log_database_path,
                           const std::string& caption, MACHINE_DISPLAY_ICON* display_icon)
    : QMainWindow(owner),
      command_machine_(command_machine),
      machine_info_(machine_info),
      display_icon_(display_icon),
      database_folder_(database_folder),
      log_database_path_(log_database_path),
      layout_(make_machine_layout(*machine_info)),
      display_(*machine_info, this) {
  setObjectName(QStringLiteral("FormMachine"));
  QFont form_font(QString::fromLatin1(PORT_FONT));
  form_font.setPixelSize(16);
  setFont(form_font);
  resize(723, 437);
  build_menus();
  menuBar()->setFont(QApplication::font());  // menus keep the desktop's font

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("machineScroll"));
  scroll_->setWidgetResizable(false);
  scroll_->setFrameShape(QFrame::NoFrame);
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("machineContent"));
  scroll_->setWidget(content_);
  setCentralWidget(scroll_);

  position_file_path_ = window_position_path(database_folder_, machine_info_->machineID());
  load_window_parameter();
  build_machine_window();
  setWindowTitle(machine_text(caption));
  apply_menu_visibility();
  if (ui_ready_) apply_menu_enabling(initial_menu_enabling(*machine_info_));
}

TFormMachine::~TFormMachine() {
  save_window_parameter();
  hooks().release_continue_or_exit(display_.dialog_answer_ptr());
  log_window_.reset();
}

QAction* TFormMachine::add_item(QMenu* menu, const char* name, const char* caption,
                                void (TFormMachine::*handler)()) {
  QAction* a = menu->addAction(QString::fromUtf8(caption));
  a->setObjectName(QString::fromLatin1(name));
  if (handler) connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
  return a;
}

void TFormMachine::build_menus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));
  System1 = bar->addAction(QStringLiteral("System"));
  System1->setObjectName(QStringLiteral("System1"));

  MENU_Machine = bar->addMenu(QStringLiteral("Machine"));
  MENU_Machine->setObjectName(QStringLiteral("MENU_Machine_menu"));
  MENU_Machine->menuAction()->setObjectName(QStringLiteral("MENU_Machine"));
  ChangeNickname1 = add_item(MENU_Machine, "ChangeNickname1", "Change Nickname", &TFormMachine::ChangeNickname1Click);
  ChangeMachineClock1 =
      add_item(MENU_Machine, "ChangeMachineClock1", "Change Machine Clock", &TFormMachine::ChangeMachineClock1Click);
  SetupMachineParameter = add_item(MENU_Machine, "SetupMachineParameter", "Setup Machine Parameter",
                                   &TFormMachine::SetupMachineParameterClick);

  LogData = bar->addMenu(QStringLiteral("LogData"));
  LogData->setObjectName(QStringLiteral("LogData_menu"));
  LogData->menuAction()->setObjectName(QStringLiteral("LogData"));
  OpenLogWindow = add_item(LogData, "OpenLogWindow", "OpenLogWindow", &TFormMachine::OpenLogWindowClick);
  ShowDetailReport1 = add_item(LogData, "ShowDetailReport1", "Show Detail Report", nullptr);
  ShowDailyReport1 = add_item(LogData, "ShowDailyReport1", "Show Daily Report", nullptr);
  ShowPerformancebyPORT1 = add_item(LogData, "ShowPerformancebyPORT1", "Show Performance by PORT", nullptr);

  Action1 = bar->addMenu(QStringLiteral("Action"));
  Action1->setObjectName(QStringLiteral("Action1_menu"));
  Action1->menuAction()->setObjectName(QStringLiteral("Action1"));
  GetInfo1 = add_item(Action1, "GetInfo1", "Get Info", &TFormMachine::GetInfo1Click);
  Download_SourceFiles =
      add_item(Action1, "Download_SourceFiles", "Download  Source Files", &TFormMachine::Download_SourceFilesClick);
  N1 = add_item(Action1, "N1", "==================", nullptr);
  Run_Copy1 = add_item(Action1, "Run_Copy1", "Copy", &TFormMachine::Run_Copy1Click);
  Run_Compare1 = add_item(Action1, "Run_Compare1", "Compare", &TFormMachine::Run_Compare1Click);
  Run_CopyCompare1 = add_item(Action1, "Run_CopyCompare1", "Copy+Compare", &TFormMachine::Run_CopyCompare1Click);
  N2 = add_item(Action1, "N2", "==================", nullptr);
  Run_CopyWriteProtect1 =
      add_item(Action1, "Run_CopyWriteProtect1", "Copy+WriteProtect", &TFormMachine::Run_CopyWriteProtect1Click);
  Run_CopyCompareWriteProtect1 = add_item(Action1, "Run_CopyCompareWriteProtect1", "Copy+Compare+WriteProtect",
                                          &TFormMachine::Run_CopyCompareWriteProtect1Click);
  CapacityCheck1 = add_item(Action1, "CapacityCheck1", "Capacity Check", nullptr);
  SendFiles1 = add_item(Action1, "SendFiles1", "Send Files", &TFormMachine::SendFiles1Click);

  NextJob = bar->addAction(QStringLiteral("Next Job"));
  NextJob->setObjectName(QStringLiteral("NextJob"));
  connect(NextJob, &QAction::triggered, this, [this] { NextJobClick(); });

  // what the form itself hides
  ChangeMachineClock1->setVisible(false);
  SetupMachineParameter->setVisible(false);
  ShowDetailReport1->setVisible(false);
  ShowDailyReport1->setVisible(false);
  ShowPerformancebyPORT1->setVisible(false);
  Run_CopyCompare1->setVisible(false);
  SendFiles1->setVisible(false);
}

void TFormMachine::apply_menu_visibility() {
  const MachineMenuVisibility v = make_menu_visibility(*machine_info_);
  actions_supported_ = actions_supported(*machine_info_);
  System1->setVisible(v.System1);
  LogData->menuAction()->setVisible(v.LogData);
  Action1->menuAction()->setVisible(v.Action1);
  GetInfo1->setVisible(v.GetInfo1);
  Download_SourceFiles->setVisible(v.Download_SourceFiles);
  Run_Copy1->setVisible(v.Run_Copy1);
  Run_Compare1->setVisible(v.Run_Compare1);
  Run_CopyCompare1->setVisible(v.Run_CopyCompare1);
  Run_CopyWriteProtect1->setVisible(v.Run_CopyWriteProtect1);
  Run_CopyCompareWriteProtect1->setVisible(v.Run_CopyCompareWriteProtect1);
  CapacityCheck1->setVisible(v.CapacityCheck1);
  SendFiles1->setVisible(v.SendFiles1);
  NextJob->setVisible(v.NextJob);
  Action1->menuAction()->setEnabled(actions_supported_);
  GetInfo1->setEnabled(actions_supported_);
}

void TFormMachine::apply_menu_enabling(const MachineMenuEnabling& e) {
  MENU_Machine->menuAction()->setEnabled(e.MENU_Machine);
  LogData->menuAction()->setEnabled(e.LogData);
  Action1->menuAction()->setEnabled(e.Action1);
  GetInfo1->setEnabled(e.GetInfo1);
}

void TFormMachine::build_machine_window() {
  if (!layout_.built) {
    show_message("", MachineLayout::too_many_ports_text, MB_OK);
    return;
  }
  const MACHINE_WINDOW_LAYOUT& v = layout_.values;

  if (!position_loaded_) {
    // centred on the part of the primary screen that windows may use
    resize(layout_.window_width, layout_.window_height);
    const QRect area = available_screen_area();
    int32_t left = 0, top = 0;
    centre_window(area.width(), area.height(), layout_.window_width, layout_.window_height, left, top);
    move(area.left() + left, area.top() + top);
  }
  // a saved or computed place beyond the screen is moved inside and the size
  // cut to it; the boxes then scroll inside the window
  keep_window_on_screen(this);

  panel_ = new QFrame(content_);
  panel_->setObjectName(QStringLiteral("machinePanel"));
  panel_->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel_->setGeometry(0, 0, layout_.panel_width, layout_.panel_height);
  set_box_colour(panel_, clSilver);

  box_caption_ = layout_.box_caption;
  const QFont box_font(QString::fromLatin1(PORT_FONT), layout_.machine_box_font_size);
  GroupBox_machine = new QGroupBox(machine_text(box_caption_), panel_);
  GroupBox_machine->setObjectName(QStringLiteral("machineBox"));
  GroupBox_machine->setFont(box_font);
  GroupBox_machine->setStyle(group_box_style());
  place(GroupBox_machine, layout_.machine_box);

  QFont title_font(QString::fromLatin1(TITLE_FONT), layout_.job_title_font_size);
  title_font.setBold(true);
  Edit_jobTitle = make_read_only_edit(GroupBox_machine, "jobTitle", layout_.job_title, title_font,
                                      QStringLiteral("JOB"));
  set_role_colour(Edit_jobTitle, QPalette::Text, clBlue);
  // only its size is set: the family is the machine box's
  Edit_secondTitle = make_read_only_edit(GroupBox_machine, "secondTitle", layout_.second_title,
                                         QFont(QString::fromLatin1(PORT_FONT), layout_.second_title_font_size),
                                         QString());
  set_role_colour(Edit_secondTitle, QPalette::Text, clBlue);
  Edit_secondTitle->hide();

  if (layout_.has_image_bank_box) {
    GroupBox_sourceImage = new QGroupBox(QStringLiteral("Source Image"), GroupBox_machine);
    GroupBox_sourceImage->setObjectName(QStringLiteral("sourceImageBox"));
    GroupBox_sourceImage->setFont(QFont(QString::fromLatin1(PORT_FONT), 12));
    GroupBox_sourceImage->setStyle(group_box_style());
    set_box_colour(GroupBox_sourceImage, 0xFFFBF0);  // cream
    place(GroupBox_sourceImage, layout_.image_bank_box);
    hooks().build_image_bank_box(GroupBox_sourceImage, command_machine_);
  }

  Label_log = new QLabel(QStringLiteral("Log:"), GroupBox_machine);
  Label_log->setObjectName(QStringLiteral("logLabel"));
  Label_log->setFont(QFont(QString::fromLatin1(TITLE_FONT), 12));
  Label_log->move(layout_.log_label_left, layout_.log_label_top);
  Label_log->adjustSize();
  const QFont count_font(QString::fromLatin1(TITLE_FONT), 16);
  Edit_log = make_read_only_edit(GroupBox_machine, "logCount", log_count_rect(count_font), count_font,
                                 QStringLiteral(" "));
  set_role_colour(Edit_log, QPalette::Text, clBlue);
  Edit_state = make_read_only_edit(GroupBox_machine, "stateNumber",
                                   layout_.state_number_rect(Label_log->width(), Label_log->height()), count_font,
                                   QStringLiteral(" "));
  set_role_colour(Edit_state, QPalette::Text, clBlue);
  Edit_state->hide();
  Label_log->setVisible(layout_.log_visible);
  Edit_log->setVisible(layout_.log_visible);

  if (layout_.has_save_screen_button) {
    Button_saveScreen = new QPushButton(QString::fromUtf8(SAVE_SCREEN_CAPTION), GroupBox_machine);
    Button_saveScreen->setObjectName(QStringLiteral("saveScreenButton"));
    QFont f = font();
    f.setPointSize(layout_.save_screen_font_size);
    Button_saveScreen->setFont(f);
    set_role_colour(Button_saveScreen, QPalette::ButtonText, clRed);
    place(Button_saveScreen, layout_.save_screen_button);
    connect(Button_saveScreen, &QPushButton::clicked, this, [this] { Button_saveScreenClick(); });
  }

  QFont port_font(QString::fromLatin1(PORT_FONT), v.boxFontSize);
  port_font.setStyleStrategy(QFont::PreferNoShaping);
  // Boxes of one row share a transparent strip just as large as they are: Qt's
  // repaint work grows with the number of siblings, and 256 of them made a full
  // redraw slow.
  std::map<int32_t, QRect> row_rects;
  for (uint32_t i = 0; i < layout_.port_count; ++i) {
    const LayoutRect& at = layout_.port_box[i];
    const QRect box(at.left, at.top, at.width, at.height);
    QRect& r = row_rects[at.top];
    r = r.isNull() ? box : r.united(box);
  }
  std::map<int32_t, PortRowStrip*> rows;
  for (const auto& [top, r] : row_rects) {
    auto* strip = new PortRowStrip(GroupBox_machine);
    strip->setObjectName(QStringLiteral("portRow%1").arg(top));
    strip->setAttribute(Qt::WA_TransparentForMouseEvents);
    strip->setGeometry(r);
    rows[top] = strip;
  }
  for (uint32_t i = 0; i < layout_.port_count; ++i) {
    const LayoutRect& at = layout_.port_box[i];
    PortRowStrip* strip = rows[at.top];
    auto* box = new PortBox(QString::fromLatin1(layout_.port_caption[i].c_str()), strip);
    box->setObjectName(QStringLiteral("portBox%1").arg(i));
    box->setFont(port_font);
    box->setStyle(group_box_style());
    box->setGeometry(at.left - strip->x(), 0, at.width, at.height);
    box->hide();  // drawn by its row
    GroupBox_port[i] = box;
    Edit_portLine1[i] = make_port_line(box, 1, i, layout_.port_line1, port_font);
    Edit_portLine2[i] = make_port_line(box, 2, i, layout_.port_line2, port_font);
    port_row_index_[i] = uint32_t(strip->add(box, Edit_portLine1[i], Edit_portLine2[i]));
    port_rows_[i] = strip;
  }
  // A row inside the machine box's plain area, clear of its caption and of
  // every other control and row, has only the box's fill under it.
  QStyleOptionGroupBox machine_option;
  machine_option.initFrom(GroupBox_machine);
  machine_option.text = GroupBox_machine->title();
  machine_option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
  const QRect caption = GroupBox_machine->style()->subControlRect(QStyle::CC_GroupBox, &machine_option,
                                                                  QStyle::SC_GroupBoxLabel, GroupBox_machine);
  const QRect plain = GroupBox_machine->rect().adjusted(2, 2, -2, -2);
  for (const auto& [top, strip] : rows) {
    const QRect r = strip->geometry();
    bool clear = plain.contains(r) && !caption.intersects(r);
    for (QObject* child : GroupBox_machine->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (clear && w && w != strip && w->geometry().intersects(r)) clear = false;
    }
    if (clear) strip->paint_own_background();
  }

  update_content_size();
  set_initial_colours();
}

void TFormMachine::set_initial_colours() {
  set_box_colour(GroupBox_machine, clSilver);
  set_role_colour(Edit_jobTitle, QPalette::Base, clWindow);
  set_role_colour(Edit_secondTitle, QPalette::Base, clWindow);
  for (uint32_t i = 0; i < layout_.port_count; ++i) {
    set_role_colour(GroupBox_port[i], QPalette::Window, clSilver);  // drawn by the silver machine box behind it
    set_role_colour(Edit_portLine1[i], QPalette::Base, clWindow);
    set_role_colour(Edit_portLine2[i], QPalette::Base, clWindow);
    port_rows_[i]->update();
  }
  MENU_Machine->menuAction()->setEnabled(false);
  ui_ready_ = true;
}

void TFormMachine::update_content_size() {
  int w = panel_ ? panel_->geometry().right() + 1 : 0;
  int h = panel_ ? panel_->geometry().bottom() + 1 : 0;
  if (preview_ && preview_->isVisible()) {
    w = std::max(w, preview_->geometry().right() + 1);
    h = std::max(h, preview_->geometry().bottom() + 1);
  }
  content_->resize(w, h);
}

// ---------------------------------------------------------------- position file

bool TFormMachine::load_window_parameter() {
  WindowPosition p;
  bool accepted = false;
  const bool opened = load_window_position(position_file_path_, machine_info_->machineID(), p, accepted);
  if (accepted) {
    move(p.left, p.top);
    resize(p.width, p.height);
    position_loaded_ = true;
  }
  return opened;
}

void TFormMachine::save_window_parameter() {
  WindowPosition p;
  p.top = y();
  p.left = x();
  p.width = width();
  p.height = height();
  save_window_position(position_file_path_, machine_info_->machineID(), p);
}

// ---------------------------------------------------------------- the link

bool TFormMachine::is_machine_standby() const { return ui_ready_ && display_.is_machine_standby(); }

void TFormMachine::on_machine_message(uint32_t kind, const uint8_t* data, const PORT_DATA* descriptor) {
  if (leaving_) return;
  BusyScope scope(this);
  display_.on_machine_message(kind, data, descriptor);
  if (!scope.alive()) return;
  sync_widgets();
}

void TFormMachine::sync_widgets() {
  if (!ui_ready_) {
    // no title, Log or port box was built: only the menus follow the status
    if (display_.menus_changed()) apply_menu_enabling(display_.menus());
    display_.clear_changed();
    return;
  }
  const uint32_t n = std::min<uint32_t>(display_.port_count(), layout_.port_count);
  for (uint32_t p = 0; p < n; ++p) {
    const PortView& view = display_.port_view(p);
    PortLineWidget* edits[2] = {Edit_portLine1[p], Edit_portLine2[p]};
    for (int k = 0; k < 2; ++k) {
      const PortLine& line = view.line[k];
      if (!line.changed) continue;
      PortLineWidget* e = edits[k];
      const QColor c = to_qcolor(line.colour);
      const bool colour_changed = e->palette().color(QPalette::Base) != c;
      if (colour_changed) set_role_colour(e, QPalette::Base, line.colour);
      static_cast<PortRowStrip*>(port_rows_[p])
          ->set_line(port_row_index_[p], k, QString::fromLatin1(line.text.data(), qsizetype(line.text.size())),
                     colour_changed);
    }
  }
  // every row its ports lie in, once: a row already flushed has nothing left
  for (uint32_t p = 0; p < n; ++p) static_cast<PortRowStrip*>(port_rows_[p])->flush();
  if (display_.job_title_changed()) Edit_jobTitle->setText(QString::fromLatin1(display_.job_title().c_str()));
  if (display_.second_title_changed())
    Edit_secondTitle->setText(QString::fromLatin1(display_.second_title().c_str()));
  if (display_.state_number_changed()) Edit_state->setText(QString::fromLatin1(display_.state_number_text().c_str()));
  if (display_.menus_changed()) apply_menu_enabling(display_.menus());
  display_.clear_changed();
}

void TFormMachine::show_log_count(uint32_t count) {
  if (!ui_ready_ || leaving_) return;
  Edit_log->setText(QString::number(int32_t(count)));
}

void TFormMachine::show_image_bank_info(const uint8_t* block256) {
  if (!ui_ready_ || leaving_ || !GroupBox_sourceImage || !block256) return;
  hooks().show_image_bank_info(GroupBox_sourceImage, block256);
}

void TFormMachine::show_window() {
  if (leaving_) return;
  show();
  raise();
  activateWindow();
}

void TFormMachine::close_window() { release_window(); }

void TFormMachine::add_log_record(const uint8_t* record, uint32_t length) {
  if (log_window_) log_window_->add_log_record(record, length);
}

void TFormMachine::release_window() {
  if (leaving_) return;
  leaving_ = true;
  if (open_run_) {
    open_run_->cancelled = true;
    if (open_run_->dialog) open_run_->dialog->reject();
  }
  hooks().release_continue_or_exit(display_.dialog_answer_ptr());
  hide();
  if (busy_depth_ == 0) deleteLater();
}

void TFormMachine::closeEvent(QCloseEvent* event) {
  // closing only hides: the records and the latch stay for the next showing
  save_window_parameter();
  hooks().machine_window_closed();
  event->accept();
}

// ---------------------------------------------------------------- display host

void TFormMachine::save_screen_picture() { save_screen_picture_file(); }

void TFormMachine::open_continue_dialog(const uint8_t* status28, uint32_t* answer) {
  if (leaving_) return;
  hooks().show_continue_or_exit(status28, answer);
}

void TFormMachine::close_continue_dialog() {
  hooks().close_continue_or_exit();
}

void TFormMachine::request_continue() {
  if (!leaving_ && command_machine_) command_machine_->flag_request_continue = 1;
}

void TFormMachine::request_finish() {
  if (!leaving_ && command_machine_) command_machine_->flag_request_finish = 1;
}

LayoutRect TFormMachine::log_count_rect(const QFont& count_font) const {
  // As wide as the widest count in this desktop's font and as high as its
  // digits, the design size the least; it never runs into the box or
  // button beside it on its line.
  LayoutRect r = layout_.log_count_rect(Label_log->width(), Label_log->height());
  const QFontMetrics fm(count_font);
  r.height = std::max(r.height, fm.ascent() + fm.descent() + 4);
  int width = std::max(r.width, fm.horizontalAdvance(QStringLiteral("-2147483648")) + 6);
  std::vector<LayoutRect> beside;
  if (layout_.isMasterApart && layout_.port_count > 0) beside.push_back(layout_.port_box[0]);
  if (layout_.has_save_screen_button) beside.push_back(layout_.save_screen_button);
  if (layout_.has_image_bank_box) beside.push_back(layout_.image_bank_box);
  for (const LayoutRect& b : beside)
    if (b.left >= r.left && b.top < r.bottom() && b.bottom() > r.top) width = std::min(width, b.left - 6 - r.left);
  r.width = std::max(r.width, width);
  return r;
}

void TFormMachine::device_info_delivered(const uint8_t* data, const PORT_DATA* descriptor) {
  if (leaving_) return;
  hooks().device_info_delivered(command_machine_, machine_info_, data, descriptor);
}

// ---------------------------------------------------------------- snapshot

QImage TFormMachine::grab_panel() {
  if (!panel_) return QImage();
  return panel_->grab().toImage().convertToFormat(QImage::Format_RGB888);
}

std::string TFormMachine::save_screen_picture_file() {
  if (!ui_ready_ || !panel_) return std::string();
  BusyScope scope(this);
  sync_widgets();  // the boxes as the display has them now, before anything blanks them
  const QImage image = grab_panel();
  if (image.isNull()) return std::string();
  std::string path = make_picture_file_path("SavePicture");
  if (path.empty()) {
    show_message("SavePicture", "Can't save the picture: the folder SavePicture cannot be made.", MB_OK);
    return std::string();
  }
  path += ".jpg";
  const JpegWriteResult r = write_jpeg_file(path, image.width(), image.height(), image.constBits(), 100,
                                            int(image.bytesPerLine()));
  if (!r.ok) {
    show_message("SavePicture", "Can't save the picture " + path + "\n" + r.error, MB_OK);
    return std::string();
  }
  if (!scope.alive()) return path;

  if (image.height() > PREVIEW_SKIP_TOP) {
    if (!preview_) {
      preview_ = new QLabel(content_);
      preview_->setObjectName(QStringLiteral("imagePreview"));
      preview_->hide();
    }
    const QImage part = image.copy(0, PREVIEW_SKIP_TOP, image.width(), image.height() - PREVIEW_SKIP_TOP);
    preview_->setPixmap(QPixmap::fromImage(part));
    const QRect g = panel_->geometry();
    preview_->move(g.left(), g.top() + g.height() + 15);
    preview_->resize(part.size());
    preview_->setEnabled(true);
    preview_->show();
    update_content_size();
  }
  return path;
}

void TFormMachine::Button_saveScreenClick() {
  if (leaving_) return;
  save_screen_picture_file();
}

// ---------------------------------------------------------------- commands

bool TFormMachine::standby_or_say(const char* caption) {
  if (is_machine_standby()) return true;
  show_message(caption, NOT_IN_STANDBY, MB_OK);
  return false;
}

namespace {
// Points a window's open dialog run at one run for as long as it lives.
class OpenRunScope {
 public:
  OpenRunScope(DialogRun*& slot, DialogRun& run) : slot_(slot) { slot_ = &run; }
  ~OpenRunScope() { slot_ = nullptr; }
  OpenRunScope(const OpenRunScope&) = delete;
  OpenRunScope& operator=(const OpenRunScope&) = delete;

 private:
  DialogRun*& slot_;
};
}  // namespace

template <class Show>
bool TFormMachine::run_dialog(const BusyScope& scope, Show&& show) {
  DialogRun run;
  const OpenRunScope open(open_run_, run);
  const bool ok = show(run);
  return ok && !run.cancelled && scope.alive();
}

void TFormMachine::run_request(uint8_t COMMAND_MACHINE::*flag) {
  if (leaving_) return;
  BusyScope scope(this);
  if (!standby_or_say(CAPTION_CANT_EXECUTE)) return;
  if (command_machine_) command_machine_->*flag = 1;
}

void TFormMachine::Run_Copy1Click() { run_request(&COMMAND_MACHINE::flag_request_run_copy); }
void TFormMachine::Run_Compare1Click() { run_request(&COMMAND_MACHINE::flag_request_run_compare); }
void TFormMachine::Run_CopyCompare1Click() { run_request(&COMMAND_MACHINE::flag_request_run_copy_compare); }
void TFormMachine::Run_CopyWriteProtect1Click() { run_request(&COMMAND_MACHINE::flag_request_run_copy_WP); }
void TFormMachine::Run_CopyCompareWriteProtect1Click() {
  run_request(&COMMAND_MACHINE::flag_request_run_copy_compare_WP);
}

void TFormMachine::run_engine_window(const EngineWindowHook& hook) {
  if (leaving_) return;
  BusyScope scope(this);
  if (!standby_or_say(CAPTION_CANT_EXECUTE)) return;
  if (!hook || !command_machine_) return;
  run_dialog(scope, [&](DialogRun& run) {
    hook(this, command_machine_, run);
    return true;
  });
}

void TFormMachine::GetInfo1Click() { run_engine_window(hooks().run_device_info_window); }
void TFormMachine::Download_SourceFilesClick() { run_engine_window(hooks().run_download_source); }

void TFormMachine::ChangeNickname1Click() {
  if (leaving_) return;
  BusyScope scope(this);
  auto hook = hooks().ask_nickname;
  if (!hook) return;
  std::string typed;
  if (!run_dialog(scope, [&](DialogRun& run) { return hook(this, machine_info_->nickName(), typed, run); })) return;
  if (!standby_or_say(CAPTION_ABORT_SETTING)) return;
  const std::string nick = limit_utf8(typed);
  machine_info_->set_text(mi::nickName, mi::nickName_width, nick);
  box_caption_ = nick + "(" + machine_info_->version() + ")";
  GroupBox_machine->setTitle(machine_text(box_caption_));
  if (command_machine_) command_machine_->request_set_nickname(nick.c_str());
  if (display_icon_) hooks().set_icon_label(display_icon_, machine_info_);
  if (log_window_) log_window_->set_title(box_caption_);
}

void TFormMachine::ChangeMachineClock1Click() {
  if (leaving_ || !command_machine_) return;
  BusyScope scope(this);
  uint8_t digits[14] = {};
  const bool read = command_machine_->get_machine_clock(digits);
  if (!scope.alive() || !read) return;
  char machine_clock[24];
  std::snprintf(machine_clock, sizeof machine_clock, "%.4s-%.2s-%.2s %.2s:%.2s:%.2s",
                reinterpret_cast<const char*>(digits), reinterpret_cast<const char*>(digits + 4),
                reinterpret_cast<const char*>(digits + 6), reinterpret_cast<const char*>(digits + 8),
                reinterpret_cast<const char*>(digits + 10), reinterpret_cast<const char*>(digits + 12));
  const LocalTime t = current_clock().local_time();
  char pc_clock[32];
  std::snprintf(pc_clock, sizeof pc_clock, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  auto hook = hooks().ask_machine_clock;
  if (!hook) return;
  if (!run_dialog(scope, [&](DialogRun& run) { return hook(this, machine_clock, pc_clock, run); })) return;
  if (!standby_or_say(CAPTION_ABORT_SETTING)) return;
  command_machine_->request_set_machine_clock();
}

void TFormMachine::SetupMachineParameterClick() {
  if (leaving_ || !command_machine_) return;
  BusyScope scope(this);
  uint8_t values[256] = {};
  const bool read = command_machine_->read_setup_values(values);
  if (!scope.alive() || !read) return;
  auto hook = hooks().edit_setup_values;
  if (!hook) return;
  if (!run_dialog(scope, [&](DialogRun& run) { return hook(this, values, run); })) return;
  if (!standby_or_say(CAPTION_ABORT_SETTING)) return;
  command_machine_->write_setup_values(values);
}

void TFormMachine::OpenLogWindowClick() {
  if (leaving_) return;
  // the viewer's load may report a damaged file in a message box: the
  // machine can leave while it is open
  BusyScope scope(this);
  if (!log_window_) {
    auto maker = hooks().make_log_window;
    if (!maker) return;
    MachineLogWindowArgs args;
    args.machine_info = machine_info_;
    args.title = box_caption_;
    args.log_database_path = log_database_path_;
    args.database_folder = database_folder_;
    log_window_.reset(maker(args));
    if (!log_window_ || !scope.alive()) return;
  }
  log_window_->show_window();
}

// ---------------------------------------------------------------- installation

namespace {

// What the machine object owns: deleting it lets the window go once none of
// its handlers is running, so a machine unplugged during a dialog is safe.
class MachineWindowHandle : public MachineWindowLink {
 public:
  explicit MachineWindowHandle(TFormMachine* form) : form_(form) {}
  ~MachineWindowHandle() override {
    if (form_) form_->release_window();
  }
  void on_machine_message(uint32_t kind, const uint8_t* data, const PORT_DATA* descriptor) override {
    if (form_) form_->on_machine_message(kind, data, descriptor);
  }
  void show_log_count(uint32_t count) override {
    if (form_) form_->show_log_count(count);
  }
  void show_image_bank_info(const uint8_t* block256) override {
    if (form_) form_->show_image_bank_info(block256);
  }
  void show_window() override {
    if (form_) form_->show_window();
  }
  void close_window() override {
    if (form_) form_->close_window();
  }
  void add_log_record(const uint8_t* record, uint32_t length) override {
    if (form_) form_->add_log_record(record, length);
  }

 private:
  QPointer<TFormMachine> form_;
};

std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

MachineWindowLink* make_form_machine(const MachineWindowArgs& args) {
  if (!args.machine_info) return nullptr;
  auto* form = new TFormMachine(nullptr, args.command_machine, args.machine_info,
                                text_or_empty(args.database_folder), text_or_empty(args.log_database_path),
                                text_or_empty(args.caption), args.display_icon);
  return new MachineWindowHandle(form);
}

void use_machine_window_style() {
  if (qApp && qApp->style() && qApp->style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0)
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}
