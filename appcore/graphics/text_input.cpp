// The toolkit's text input and its word-wrapping multi-line form.
//
// The widget is the toolkit's own, built on the library's item, active-id and focus functions and
// on the text editor state machine the library ships (imstb_textedit.h), compiled here with layout
// callbacks that measure with the advances the text is drawn with: the shaped advance of the
// character in a run of the whole edit text, else the atlas's, plus the font's letter spacing.
// One run is shaped per widget call and kept until the text changes; nothing outlives the call.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "appcore/graphics/text_input.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "appcore/graphics/animation_frames.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/shaped_text.h"
#include "appcore/graphics/text_input_wrapped.h"
#include "appcore/graphics/text_shaper.h"

namespace quor::appcore::ui {

namespace textedit {

struct EditState;

// The advances of the edit text for one widget call.
class EditLayout {
 public:
  void Begin(const ImFont* font, float size, bool password) noexcept {
    font_ = font;
    size_ = size;
    scale_ = size / font->FontSize;
    password_ = password;
    spacing_ = password ? 0.0f : GetLetterSpacing(font);
    shaper_ = password ? nullptr : FindShaper(font);
    measured_revision_ = ~0u;
    widths_.clear();
  }

  // The width of character i of the text, which must be below its length.
  float Width(const EditState& state, int i);
  float LineHeight() const noexcept { return size_; }
  float Size() const noexcept { return size_; }
  const ImFont* Font() const noexcept { return font_; }
  // A character's plain width at the call's size, with the letter spacing of the font.
  float PlainWidth(unsigned c) const noexcept {
    const float advance =
        static_cast<int>(c) < font_->IndexAdvanceX.Size ? font_->IndexAdvanceX[c] : font_->FallbackAdvanceX;
    return (advance + spacing_) * scale_;
  }

 private:
  void Measure(const EditState& state);

  const ImFont* font_ = nullptr;
  float size_ = 0.0f;
  float scale_ = 1.0f;
  float spacing_ = 0.0f;
  bool password_ = false;
  Shaper* shaper_ = nullptr;
  unsigned measured_revision_ = ~0u;
  std::vector<float> widths_;
};

// The shared edit state of the toolkit's text inputs: the input being edited, its text as
// characters and as UTF-8, the editor's caret, selection and undo, and the wrapping box's extras.
struct EditState {
  ImGuiID ID = 0;
  int CurLenW = 0;
  int CurLenA = 0;
  // Capacity: TextW.Size - 1 characters, and a terminating zero.
  ImVector<ImWchar> TextW;
  // UTF-8 of the text after the last refresh; room for BufCapacityA bytes.
  ImVector<char> TextA;
  std::string InitialText;
  int BufCapacityA = 0;
  float ScrollX = 0.0f;
  ImStb::STB_TexteditState Stb{};
  float CursorAnim = 0.0f;
  bool CursorFollow = false;
  bool SelectedAllMouseLock = false;
  bool Edited = false;
  ImGuiInputTextFlags Flags = 0;
  // Bumped with every change of TextW; the layout measures again after one.
  unsigned Revision = 0;
  EditLayout* Layout = nullptr;

  // The wrapping box's extras: saved positions (plain), the caller's size, and which box's marked
  // copy the buffer was loaded from.
  int WrapSavedCursor = 0;
  int WrapSavedSelectStart = 0;
  int WrapSavedSelectEnd = 0;
  int WrapUserBufSize = 0;
  bool WrapBreaksRemoved = false;
  bool WrapActive = false;
  bool WrapPositionsSaved = false;
  ImGuiID WrapBoxId = 0;

  // What the last drawing showed.
  ImVec2 CaretPos;
  float SelectionX = 0.0f;

  void Touch() noexcept { ++Revision; }
  bool HasSelection() const noexcept { return Stb.select_start != Stb.select_end; }
  void ClearSelection() noexcept { Stb.select_start = Stb.select_end = Stb.cursor; }
  void SelectAll() noexcept {
    Stb.select_start = 0;
    Stb.cursor = Stb.select_end = CurLenW;
    Stb.has_preferred_x = 0;
  }
  void CursorClamp() noexcept {
    Stb.cursor = ImMin(Stb.cursor, CurLenW);
    Stb.select_start = ImMin(Stb.select_start, CurLenW);
    Stb.select_end = ImMin(Stb.select_end, CurLenW);
  }
  void CursorAnimReset() noexcept { CursorAnim = -0.30f; }
  int UndoCount() const noexcept { return Stb.undostate.undo_point; }
  int RedoCount() const noexcept { return STB_TEXTEDIT_UNDOSTATECOUNT - Stb.undostate.redo_point; }
  WideView Text() const noexcept {
    return WideView(TextW.Data, static_cast<std::size_t>(CurLenW));
  }
};

float EditLayout::Width(const EditState& state, int i) {
  if (measured_revision_ != state.Revision) Measure(state);
  return widths_[static_cast<std::size_t>(i)];
}

void EditLayout::Measure(const EditState& state) {
  measured_revision_ = state.Revision;
  const int length = state.CurLenW;
  widths_.assign(static_cast<std::size_t>(length), 0.0f);
  const ImWchar* text = state.TextW.Data;
  if (password_) {
    // Every character shows as the asterisk, with its plain advance and no spacing.
    const float asterisk = PlainWidth('*');
    std::fill(widths_.begin(), widths_.end(), asterisk);
    return;
  }
  bool shaped = false;
  if (shaper_ != nullptr && length > 0) {
    static_assert(sizeof(ImWchar) == sizeof(std::uint16_t));
    const auto* run = reinterpret_cast<const std::uint16_t*>(text);
    shaper_->ShapeUtf16(run, run + length);
    // The run is used only where glyphs and characters pair one to one, as in drawing.
    shaped = shaper_->GlyphCount() == static_cast<std::uint32_t>(length);
  }
  for (int i = 0; i < length; ++i) {
    const unsigned c = text[i];
    if (c == '\n' || c == '\r') continue;
    float advance = shaped ? shaper_->GetXAdvance(static_cast<std::uint32_t>(i)) : Shaper::kNoValue;
    if (advance == Shaper::kNoValue) {
      advance = static_cast<int>(c) < font_->IndexAdvanceX.Size ? font_->IndexAdvanceX[c]
                                                                : font_->FallbackAdvanceX;
    }
    widths_[static_cast<std::size_t>(i)] = (advance + spacing_) * scale_;
  }
}

// The editor's text callbacks.

int TextLength(const EditState* state) { return state->CurLenW; }
ImWchar CharAt(const EditState* state, int i) { return state->TextW[i]; }

void LayoutRow(ImStb::StbTexteditRow* row, EditState* state, int line_start) {
  const ImWchar* text = state->TextW.Data;
  const int length = state->CurLenW;
  float width = 0.0f;
  int i = line_start;
  while (i < length && text[i] != '\n') width += state->Layout->Width(*state, i++);
  if (i < length) ++i;  // the line feed belongs to its row
  const float height = state->Layout->LineHeight();
  row->x0 = 0.0f;
  row->x1 = width;
  row->baseline_y_delta = height;
  row->ymin = 0.0f;
  row->ymax = height;
  row->num_chars = i - line_start;
}

float GetWidth(EditState* state, int line_start, int index) {
  const int i = line_start + index;
  if (state->TextW[i] == '\n') return STB_TEXTEDIT_GETWIDTH_NEWLINE;
  return state->Layout->Width(*state, i);
}

// Word moves stop at the start of a word: after blanks and punctuation that separate words.
bool IsWordSeparator(unsigned c) {
  return ImCharIsBlankW(c) || c == '\n' || c == ',' || c == ';' || c == '(' || c == ')' ||
         c == '{' || c == '}' || c == '[' || c == ']' || c == '|' || c == '/' || c == '\\' ||
         c == ':' || c == '.' || c == '"' || c == '\'';
}
bool IsWordStart(const EditState* state, int i) {
  if (i <= 0) return true;
  return IsWordSeparator(state->TextW[i - 1]) && !IsWordSeparator(state->TextW[i]);
}
int MoveWordLeft(EditState* state, int i) {
  --i;
  while (i >= 0 && !IsWordStart(state, i)) --i;
  return i < 0 ? 0 : i;
}
int MoveWordRight(EditState* state, int i) {
  ++i;
  const int length = state->CurLenW;
  while (i < length && !IsWordStart(state, i)) ++i;
  return i > length ? length : i;
}

void DeleteChars(EditState* state, int pos, int count) {
  // Undo records of a wrapped box may outlive the text they were made on: stay inside the text.
  pos = ImClamp(pos, 0, state->CurLenW);
  count = ImClamp(count, 0, state->CurLenW - pos);
  if (count == 0) return;
  ImWchar* at = state->TextW.Data + pos;
  state->CurLenA -= ImTextCountUtf8BytesFromStr(at, at + count);
  std::memmove(at, at + count,
               static_cast<std::size_t>(state->CurLenW - pos - count) * sizeof(ImWchar));
  state->CurLenW -= count;
  state->TextW[state->CurLenW] = 0;
  state->Edited = true;
  state->Touch();
}

bool InsertChars(EditState* state, int pos, const ImWchar* text, int count) {
  pos = ImClamp(pos, 0, state->CurLenW);
  const bool resizable = (state->Flags & ImGuiInputTextFlags_CallbackResize) != 0;
  const int bytes = ImTextCountUtf8BytesFromStr(text, text + count);
  // Whole characters only: a character that does not fit is refused with all its bytes.
  if (!resizable && state->CurLenA + bytes + 1 > state->BufCapacityA) return false;
  if (state->CurLenW + count + 1 > state->TextW.Size) {
    if (!resizable) return false;
    state->TextW.resize(state->CurLenW + ImClamp(count * 4, 32, ImMax(256, count)) + 1);
  }
  ImWchar* at = state->TextW.Data + pos;
  std::memmove(at + count, at, static_cast<std::size_t>(state->CurLenW - pos) * sizeof(ImWchar));
  std::memcpy(at, text, static_cast<std::size_t>(count) * sizeof(ImWchar));
  state->CurLenW += count;
  state->CurLenA += bytes;
  state->TextW[state->CurLenW] = 0;
  state->Edited = true;
  state->Touch();
  return true;
}

// The editor's key codes: beyond every character, with one bit for Shift.
enum : int {
  kKeyLeft = 0x200000,
  kKeyRight,
  kKeyUp,
  kKeyDown,
  kKeyLineStart,
  kKeyLineEnd,
  kKeyTextStart,
  kKeyTextEnd,
  kKeyDelete,
  kKeyBackspace,
  kKeyUndo,
  kKeyRedo,
  kKeyWordLeft,
  kKeyWordRight,
  kKeyPageUp,
  kKeyPageDown,
  kKeyShift = 0x400000,
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

using ImStb::STB_TexteditState;
using ImStb::StbTexteditRow;
using ImStb::StbUndoRecord;
using ImStb::StbUndoState;

#undef STB_TEXTEDIT_STRING
#define STB_TEXTEDIT_STRING EditState
#define STB_TEXTEDIT_STRINGLEN(obj) TextLength(obj)
#define STB_TEXTEDIT_LAYOUTROW(r, obj, n) LayoutRow(r, obj, n)
#define STB_TEXTEDIT_GETWIDTH(obj, n, i) GetWidth(obj, n, i)
#define STB_TEXTEDIT_KEYTOTEXT(key) ((key) >= 0x200000 ? 0 : (key))
#define STB_TEXTEDIT_GETCHAR(obj, i) CharAt(obj, i)
#define STB_TEXTEDIT_NEWLINE '\n'
#define STB_TEXTEDIT_MOVEWORDLEFT MoveWordLeft
#define STB_TEXTEDIT_MOVEWORDRIGHT MoveWordRight
#define STB_TEXTEDIT_DELETECHARS(obj, pos, n) DeleteChars(obj, pos, n)
#define STB_TEXTEDIT_INSERTCHARS(obj, pos, text, n) InsertChars(obj, pos, text, n)
#define STB_TEXTEDIT_K_LEFT kKeyLeft
#define STB_TEXTEDIT_K_RIGHT kKeyRight
#define STB_TEXTEDIT_K_UP kKeyUp
#define STB_TEXTEDIT_K_DOWN kKeyDown
#define STB_TEXTEDIT_K_LINESTART kKeyLineStart
#define STB_TEXTEDIT_K_LINEEND kKeyLineEnd
#define STB_TEXTEDIT_K_TEXTSTART kKeyTextStart
#define STB_TEXTEDIT_K_TEXTEND kKeyTextEnd
#define STB_TEXTEDIT_K_DELETE kKeyDelete
#define STB_TEXTEDIT_K_BACKSPACE kKeyBackspace
#define STB_TEXTEDIT_K_UNDO kKeyUndo
#define STB_TEXTEDIT_K_REDO kKeyRedo
#define STB_TEXTEDIT_K_WORDLEFT kKeyWordLeft
#define STB_TEXTEDIT_K_WORDRIGHT kKeyWordRight
#define STB_TEXTEDIT_K_PGUP kKeyPageUp
#define STB_TEXTEDIT_K_PGDOWN kKeyPageDown
#define STB_TEXTEDIT_K_SHIFT kKeyShift
#define STB_TEXTEDIT_memmove std::memmove
#define STB_TEXTEDIT_IMPLEMENTATION
#include <imstb_textedit.h>

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace textedit

namespace {

using textedit::EditLayout;
using textedit::EditState;
using namespace textedit;  // key codes

// A box's wrapped copies, in the toolkit's storage beside the library's windows.
struct WrapBox {
  ImGuiID item_id = 0;
  std::string marked;
  std::string display;
  int last_width = 0;
  bool rebuilt = false;
  bool scrollbar_shown = false;
  int last_frame = -1;
};

// Everything the inputs keep in one library context.
struct InputContext {
  EditState state;
  EditLayout layout;
  std::unordered_map<ImGuiID, WrapBox> boxes;
  int swept_frame = -1;
};

using InputContexts = std::unordered_map<ImGuiContext*, std::unique_ptr<InputContext>>;

InputContexts& Contexts() {
  static InputContexts contexts;
  return contexts;
}

// The current library context's inputs, released when the context shuts down.
InputContext& CurrentInputs() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  auto [found, inserted] = Contexts().try_emplace(context);
  if (inserted) {
    found->second = std::make_unique<InputContext>();
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = [](ImGuiContext* gone, ImGuiContextHook*) { Contexts().erase(gone); };
    ImGui::AddContextHook(context, &hook);
  }
  return *found->second;
}

// Copies of boxes not drawn in the last frame go: their child windows are gone.
void SweepBoxes(InputContext& inputs, int frame) {
  if (inputs.swept_frame == frame) return;
  inputs.swept_frame = frame;
  for (auto it = inputs.boxes.begin(); it != inputs.boxes.end();) {
    if (it->second.last_frame < frame - 1) {
      if (inputs.state.WrapBoxId == it->first) inputs.state.WrapActive = false;
      it = inputs.boxes.erase(it);
    } else {
      ++it;
    }
  }
}

// The length of the caller's text, never reading past its buffer.
int BufLength(const char* buf, int buf_size) {
  return buf_size > 0 ? static_cast<int>(strnlen(buf, static_cast<std::size_t>(buf_size))) : 0;
}

// The bytes of text that fit in capacity bytes with a terminator, cut before a character that
// would not fit whole.
int FittingLength(const char* text, int length, int capacity) {
  if (length < capacity) return length;
  int cut = ImMax(capacity - 1, 0);
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// Writes text to a buffer of capacity bytes (terminator included), cut at a character boundary.
void WriteText(char* buf, int capacity, const char* text, int length) {
  if (capacity <= 0) return;
  const int fitting = FittingLength(text, length, capacity);
  std::memmove(buf, text, static_cast<std::size_t>(fitting));
  buf[fitting] = '\0';
}

std::string ToUtf8(const ImWchar* begin, const ImWchar* end) {
  std::string text(static_cast<std::size_t>(ImTextCountUtf8BytesFromStr(begin, end)), '\0');
  ImTextStrToUtf8(text.data(), static_cast<int>(text.size()) + 1, begin, end);
  return text;
}

std::vector<ImWchar> ToWide(std::string_view text) {
  std::vector<ImWchar> wide(text.size() + 1);
  const int count = ImTextStrFromUtf8(wide.data(), static_cast<int>(wide.size()), text.data(),
                                      text.data() + text.size());
  wide.resize(static_cast<std::size_t>(count));
  return wide;
}

// The edit buffer's UTF-8 copy and both lengths from its characters.
void RefreshUtf8(EditState& state) {
  const int bytes = ImTextCountUtf8BytesFromStr(state.TextW.Data, state.TextW.Data + state.CurLenW);
  if (state.TextA.Size < bytes + 1) state.TextA.resize(bytes + 1);
  ImTextStrToUtf8(state.TextA.Data, state.TextA.Size, state.TextW.Data,
                  state.TextW.Data + state.CurLenW);
  state.CurLenA = bytes;
}

// Fills the edit buffer (sized `characters` + 1) from UTF-8 text: at most `characters` of it.
void FillText(EditState& state, int characters, const char* text, const char* text_end) {
  state.TextW.resize(characters + 1);
  state.CurLenW = ImTextStrFromUtf8(state.TextW.Data, characters + 1, text, text_end);
  state.TextW[state.CurLenW] = 0;
  RefreshUtf8(state);
  state.Touch();
}

void ResetUndo(EditState& state) {
  state.Stb.undostate.undo_point = 0;
  state.Stb.undostate.undo_char_point = 0;
  state.Stb.undostate.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
  state.Stb.undostate.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
}

void OnKeyPressed(EditState& state, int key) {
  stb_textedit_key(&state, &state.Stb, key);
  state.CursorFollow = true;
  state.CursorAnimReset();
}

// The wrapping box's steps on the shared state.

const std::string* MarkedText(InputContext& inputs) {
  const auto found = inputs.boxes.find(inputs.state.WrapBoxId);
  return found != inputs.boxes.end() ? &found->second.marked : nullptr;
}

void RemoveSoftBreaks(InputContext& inputs) {
  EditState& state = inputs.state;
  if (state.WrapBreaksRemoved) return;
  state.WrapBreaksRemoved = true;
  const std::string* marked = MarkedText(inputs);
  const std::string empty;
  if (marked == nullptr) marked = &empty;
  // The marked copy, with the caret and selection as plain positions in it.
  FillText(state, state.TextW.Size - 1, marked->data(), marked->data() + marked->size());
  const WideView text = state.Text();
  state.Stb.cursor = PlainPosition(text, state.Stb.cursor);
  if (state.HasSelection()) {
    state.Stb.select_start = PlainPosition(text, state.Stb.select_start);
    state.Stb.select_end = PlainPosition(text, state.Stb.select_end);
  } else {
    state.ClearSelection();
  }
  // The plain text, in a buffer of the caller's size.
  std::string plain(state.TextA.Data, static_cast<std::size_t>(state.CurLenA));
  plain.erase(std::remove(plain.begin(), plain.end(), kSoftBreak), plain.end());
  FillText(state, state.WrapUserBufSize, plain.data(), plain.data() + plain.size());
  state.BufCapacityA = state.WrapUserBufSize;
  state.CursorClamp();
}

void SaveWrapPositions(InputContext& inputs) {
  EditState& state = inputs.state;
  state.WrapPositionsSaved = true;
  const std::string* marked = MarkedText(inputs);
  if (marked == nullptr || marked->empty()) {
    state.WrapSavedCursor = state.WrapSavedSelectStart = state.WrapSavedSelectEnd = 0;
    return;
  }
  const std::vector<ImWchar> wide = ToWide(*marked);
  const WideView text(wide.data(), wide.size());
  state.WrapSavedCursor = PlainPosition(text, state.Stb.cursor);
  state.WrapSavedSelectStart = PlainPosition(text, state.Stb.select_start);
  state.WrapSavedSelectEnd = PlainPosition(text, state.Stb.select_end);
}

void SavePositionsUnconverted(EditState& state) {
  state.WrapPositionsSaved = true;
  state.WrapSavedCursor = state.Stb.cursor;
  state.WrapSavedSelectStart = state.Stb.select_start;
  state.WrapSavedSelectEnd = state.Stb.select_end;
}

bool IsNavKey(int key) {
  switch (key) {
    case kKeyLeft:
    case kKeyRight:
    case kKeyUp:
    case kKeyDown:
    case kKeyLineStart:
    case kKeyLineEnd:
    case kKeyLeft | kKeyShift:
    case kKeyRight | kKeyShift:
    case kKeyUp | kKeyShift:
    case kKeyDown | kKeyShift:
      return true;
    default:
      return false;
  }
}

// Every key that changes or may change the text takes the soft breaks out first.
void OnKeyPressedWrapped(InputContext& inputs, int key) {
  EditState& state = inputs.state;
  if (state.WrapActive && !state.WrapBreaksRemoved && !IsNavKey(key)) RemoveSoftBreaks(inputs);
  OnKeyPressed(state, key);
}

// A caret move that keeps the soft breaks, Shift extending the selection from its anchor.
void OnNavKeyPressedWrapped(EditState& state, int key, int shift_mask) {
  const int anchor = state.HasSelection() ? state.Stb.select_start : state.Stb.cursor;
  state.ClearSelection();
  OnKeyPressed(state, key);
  if (shift_mask == kKeyShift) {
    state.Stb.select_start = anchor;
    state.Stb.select_end = state.Stb.cursor;
  }
}

void WordMoveWrapped(EditState& state, bool left, bool shift) {
  const WideView text = state.Text();
  if (text.empty()) return;
  const int old_caret = state.Stb.cursor;
  const int target = left ? WordLeftTarget(text, old_caret) : WordRightTarget(text, old_caret);
  const int anchor = state.HasSelection() ? state.Stb.select_start : old_caret;
  state.Stb.select_start = state.Stb.select_end = old_caret;
  state.Stb.cursor = target;
  state.Stb.has_preferred_x = 0;
  if (shift) {
    state.Stb.select_start = anchor;
    state.Stb.select_end = target;
  } else {
    state.ClearSelection();
  }
  state.CursorFollow = true;
  state.CursorAnimReset();
}

// Up from the end of the text: to the same column of the row above, counted in characters.
void UpFromTextEnd(EditState& state, bool shift) {
  const int old_caret = state.Stb.cursor;
  OnKeyPressed(state, kKeyLineStart);
  const int row_start = state.Stb.cursor;
  OnKeyPressed(state, kKeyUp);
  for (int step = 0; step < old_caret - row_start; ++step) {
    const int at = state.Stb.cursor;
    if (at >= state.CurLenW || state.TextW[at] == '\n' || state.TextW[at] == kSoftBreak) break;
    OnKeyPressed(state, kKeyRight);
  }
  if (shift) {
    state.Stb.select_start = state.CurLenW;
    state.Stb.select_end = state.Stb.cursor;
  } else {
    state.ClearSelection();
  }
}

// The word at a position (or the separator there, alone): begin and end.
std::pair<int, int> WordAt(const EditState& state, int at) {
  const int length = state.CurLenW;
  const auto in_word = [&](int i) { return !IsWordSeparator(state.TextW[i]); };
  int begin = at;
  int end = at;
  if ((at < length && in_word(at)) || (at > 0 && in_word(at - 1))) {
    while (begin > 0 && in_word(begin - 1)) --begin;
    while (end < length && in_word(end)) ++end;
  } else if (at < length) {
    end = at + 1;
  }
  return {begin, end};
}

// Rebuilds a box's copies from the caller's text at the wrap width, measuring rows in the current
// font as the toolkit measures text (whole pixels, nothing from "##" on).
void RebuildWrappedText(WrapBox& box, const char* text, int length, int wrap_width) {
  const auto measure = [](std::string_view candidate) {
    return static_cast<int>(CalcTextSize(candidate, true).x);
  };
  box.marked = WrapText(std::string_view(text, static_cast<std::size_t>(length)), wrap_width,
                        measure);
  box.display = DisplayText(box.marked);
}

// Whether the character passes the field's filters; the filter callback may replace it.
bool FilterCharacter(unsigned* c, ImGuiInputTextFlags flags, ImGuiInputTextCallback callback,
                     void* user_data) {
  const unsigned ch = *c;
  if (ch < 0x20) {
    const bool pass = (ch == '\n' && (flags & ImGuiInputTextFlags_Multiline) != 0) ||
                      (ch == '\t' && (flags & ImGuiInputTextFlags_AllowTabInput) != 0);
    if (!pass) return false;
  }
  // DEL as some keyboards send it for Backspace; the private-use range, where some platforms put
  // their special keys; and what does not fit a 16-bit character.
  if (ch == 0x7F || (ch >= 0xE000 && ch <= 0xF8FF) || ch > IM_UNICODE_CODEPOINT_MAX) return false;
  if ((flags & ImGuiInputTextFlags_CharsNoBlank) != 0 && ImCharIsBlankW(ch)) return false;
  if ((flags & ImGuiInputTextFlags_CallbackCharFilter) != 0 && callback != nullptr) {
    ImGuiInputTextCallbackData data;
    data.EventFlag = ImGuiInputTextFlags_CallbackCharFilter;
    data.EventChar = static_cast<ImWchar>(ch);
    data.Flags = flags;
    data.UserData = user_data;
    if (callback(&data) != 0) return false;
    *c = data.EventChar;
    if (data.EventChar == 0) return false;
  }
  return true;
}

// The x of character i within its line, the line's start and its number (0 for the first).
struct CharPlace {
  float x = 0.0f;
  int line_start = 0;
  int line = 0;
};
CharPlace PlaceOf(EditState& state, int index) {
  CharPlace place;
  const ImWchar* text = state.TextW.Data;
  for (int i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++place.line;
      place.line_start = i + 1;
    }
  }
  for (int i = place.line_start; i < index; ++i) place.x += state.Layout->Width(state, i);
  return place;
}

// The widest line and the height of the edit text.
ImVec2 EditTextSize(EditState& state) {
  float widest = 0.0f;
  float line = 0.0f;
  int lines = 1;
  for (int i = 0; i < state.CurLenW; ++i) {
    if (state.TextW[i] == '\n') {
      widest = ImMax(widest, line);
      line = 0.0f;
      ++lines;
    } else {
      line += state.Layout->Width(state, i);
    }
  }
  return ImVec2(ImMax(widest, line), static_cast<float>(lines) * state.Layout->LineHeight());
}

int CountLines(const char* text, const char* end) {
  int lines = 1;
  for (const char* s = text; s < end; ++s) {
    if (*s == '\n') ++lines;
  }
  return lines;
}

// Runs the callback with the edit buffer; takes over what it changed.
void RunAlwaysCallback(EditState& state, ImGuiInputTextFlags flags,
                       ImGuiInputTextCallback callback, void* user_data) {
  ImGuiInputTextCallbackData data;
  data.EventFlag = ImGuiInputTextFlags_CallbackAlways;
  data.Flags = flags;
  data.UserData = user_data;
  if (state.TextA.Size < state.BufCapacityA + 1) state.TextA.resize(state.BufCapacityA + 1);
  data.Buf = state.TextA.Data;
  data.BufTextLen = state.CurLenA;
  data.BufSize = state.BufCapacityA;
  data.BufDirty = false;
  const ImWchar* text = state.TextW.Data;
  const int cursor = ImTextCountUtf8BytesFromStr(text, text + state.Stb.cursor);
  const int select_start = ImTextCountUtf8BytesFromStr(text, text + state.Stb.select_start);
  const int select_end = ImTextCountUtf8BytesFromStr(text, text + state.Stb.select_end);
  data.CursorPos = cursor;
  data.SelectionStart = select_start;
  data.SelectionEnd = select_end;

  // The record's InsertChars grows the library's own edit state when resizing is allowed: lend it
  // this buffer for the call.
  ImGuiContext& g = *GImGui;
  ImGuiInputTextState& library = g.InputTextState;
  const ImGuiID library_id = library.ID;
  const int library_capacity = library.BufCapacityA;
  library.ID = state.ID;
  library.BufCapacityA = state.BufCapacityA;
  library.TextA.swap(state.TextA);
  callback(&data);
  library.TextA.swap(state.TextA);
  state.BufCapacityA = library.BufCapacityA;
  library.ID = library_id;
  library.BufCapacityA = library_capacity;

  if (data.Buf != state.TextA.Data) return;  // a callback may not replace the buffer here
  data.BufTextLen = ImClamp(data.BufTextLen, 0, ImMax(data.BufSize - 1, 0));
  if (data.BufDirty) {
    const int capacity = ImMax(state.TextW.Size, data.BufTextLen + 1);
    FillText(state, capacity - 1, data.Buf, data.Buf + data.BufTextLen);
    state.CursorClamp();
  }
  const char* utf8 = state.TextA.Data;
  const auto to_index = [&](int bytes) {
    bytes = ImClamp(bytes, 0, state.CurLenA);
    return ImTextCountCharsFromUtf8(utf8, utf8 + bytes);
  };
  if (data.CursorPos != cursor) {
    state.Stb.cursor = to_index(data.CursorPos);
    state.CursorFollow = true;
  }
  if (data.SelectionStart != select_start) state.Stb.select_start = to_index(data.SelectionStart);
  if (data.SelectionEnd != select_end) state.Stb.select_end = to_index(data.SelectionEnd);
  state.CursorClamp();
}

// The body. `wrapped_body` is the wrapping box's form of the widget (its own Up and Delete rules);
// `wrap` turns wrapping on for a multi-line box.
bool InputTextBody(const char* label, const char* hint, char* buf, int buf_size,
                   const ImVec2& size_arg, ImGuiInputTextFlags flags,
                   ImGuiInputTextCallback callback, void* user_data, bool wrapped_body, bool wrap,
                   bool* rewrap_request) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  IM_ASSERT(buf != nullptr && buf_size >= 0);

  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  const ImGuiStyle& style = g.Style;
  InputContext& inputs = CurrentInputs();
  SweepBoxes(inputs, g.FrameCount);

  const bool multiline = (flags & ImGuiInputTextFlags_Multiline) != 0;
  const bool wrapping = wrap && multiline;
  const bool read_only = (flags & ImGuiInputTextFlags_ReadOnly) != 0;
  const bool password = (flags & ImGuiInputTextFlags_Password) != 0 && !multiline;
  const bool undoable = (flags & ImGuiInputTextFlags_NoUndoRedo) == 0;
  const bool resizable = (flags & ImGuiInputTextFlags_CallbackResize) != 0;
  if (resizable) IM_ASSERT(callback != nullptr);

  const ImFont* font = g.Font;
  const float font_size = g.FontSize;
  const char* label_end = ImGui::FindRenderedTextEnd(label);
  const ImVec2 label_size = CalcTextSizeA(font, font_size, FLT_MAX, 0.0f, label, label_end);
  const ImVec2 frame_size = ImGui::CalcItemSize(
      size_arg, ImGui::CalcItemWidth(),
      (multiline ? font_size * 8.0f : label_size.y) + style.FramePadding.y * 2.0f);
  const ImRect frame_bb(window->DC.CursorPos, window->DC.CursorPos + frame_size);
  const ImRect total_bb(
      frame_bb.Min,
      frame_bb.Max + ImVec2(label_size.x > 0.0f ? style.ItemInnerSpacing.x + label_size.x : 0.0f,
                            0.0f));

  const ImGuiID id = window->GetID(label);
  ImGuiWindow* draw_window = window;
  ImVec2 inner_size = frame_size;
  ImGuiItemStatusFlags item_status = 0;
  if (multiline) {
    const ImVec2 backup_pos = window->DC.CursorPos;
    ImGui::ItemSize(total_bb, style.FramePadding.y);
    if (!ImGui::ItemAdd(total_bb, id, &frame_bb, ImGuiItemFlags_Inputable)) return false;
    item_status = g.LastItemData.StatusFlags;
    window->DC.CursorPos = backup_pos;
    ImGui::BeginGroup();
    // The box is a child window with the frame's look, so that it scrolls.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, style.Colors[ImGuiCol_FrameBg]);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, style.FrameRounding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, style.FrameBorderSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, style.FramePadding);
    const bool child_visible =
        ImGui::BeginChildEx(label, id, frame_bb.GetSize(), true, ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
    if (!child_visible) {
      ImGui::EndChild();
      ImGui::EndGroup();
      return false;
    }
    draw_window = g.CurrentWindow;
    draw_window->DC.NavLayersActiveMaskNext |= (1 << draw_window->DC.NavLayerCurrent);
    draw_window->DC.CursorPos += style.FramePadding;
    inner_size.x -= draw_window->ScrollbarSizes.x;
  } else {
    ImGui::ItemSize(total_bb, style.FramePadding.y);
    if (!ImGui::ItemAdd(total_bb, id, &frame_bb, ImGuiItemFlags_Inputable)) return false;
    item_status = g.LastItemData.StatusFlags;
  }

  // The wrapping box: a rebuild request, then this frame's wrap width.
  WrapBox* box = nullptr;
  int wrap_width = 0;
  if (wrapping) {
    box = &inputs.boxes[draw_window->ID];
    box->item_id = id;
    box->last_frame = g.FrameCount;
    wrap_width = static_cast<int>(size_arg.x - 2.0f * style.FramePadding.x);
    if (draw_window->ScrollbarY) {
      wrap_width = static_cast<int>(static_cast<float>(wrap_width) - style.ScrollbarSize);
      if (!box->scrollbar_shown) box->last_width = -1;
      box->scrollbar_shown = true;
    } else {
      if (box->scrollbar_shown) box->last_width = -1;
      box->scrollbar_shown = false;
    }
    if (rewrap_request != nullptr && *rewrap_request) {
      *rewrap_request = false;
      const int length = BufLength(buf, buf_size);
      // A text that fills the whole buffer has no room for its terminator: cut it whole.
      if (length >= buf_size && buf_size > 0) buf[FittingLength(buf, length, buf_size)] = '\0';
      box->rebuilt = true;
      box->last_width = 0;
      if (draw_window->ScrollbarY) {
        draw_window->Scroll.y = 0.0f;
        draw_window->ScrollTarget.y = 0.0f;
      }
      RebuildWrappedText(*box, buf, BufLength(buf, buf_size), wrap_width);
    }
  }

  EditState& state_storage = inputs.state;
  EditLayout& layout = inputs.layout;
  layout.Begin(font, font_size, password);
  state_storage.Layout = &layout;

  const bool hovered = ImGui::ItemHoverable(frame_bb, id);
  if (hovered) g.MouseCursor = ImGuiMouseCursor_TextInput;

  EditState* state = state_storage.ID == id ? &state_storage : nullptr;
  const bool requested_by_tabbing = (item_status & ImGuiItemStatusFlags_FocusedByTabbing) != 0;
  const bool requested_by_nav =
      g.ActiveId != id && (g.NavActivateInputId == id ||
                           (g.NavActivateId == id && g.NavInputSource == ImGuiInputSource_Keyboard));
  const bool user_clicked = hovered && io.MouseClicked[0];
  const ImGuiID scrollbar_id = multiline ? ImGui::GetWindowScrollbarID(draw_window, ImGuiAxis_Y) : 0;
  const bool user_scroll_finish =
      multiline && state != nullptr && g.ActiveId == 0 && g.ActiveIdPreviousFrame == scrollbar_id;
  const bool user_scroll_active = multiline && state != nullptr && g.ActiveId == scrollbar_id;
  bool clear_active_id = false;
  bool select_all = false;

  const bool init_make_active =
      user_clicked || user_scroll_finish || requested_by_nav || requested_by_tabbing;
  const bool init_state = init_make_active || user_scroll_active;
  if (init_state && g.ActiveId != id) {
    // Loading: the buffer takes the caller's text (a wrapping box: its display copy).
    state = &state_storage;
    const int buf_length = BufLength(buf, buf_size);
    state->InitialText.assign(buf, static_cast<std::size_t>(buf_length));
    const std::string previous(state->TextA.Data != nullptr ? state->TextA.Data : "",
                               static_cast<std::size_t>(state->TextA.Data != nullptr ? state->CurLenA : 0));
    if (wrapping) {
      FillText(*state, buf_size + 99, box->display.data(), box->display.data() + box->display.size());
      state->BufCapacityA = buf_size + 100;
      state->WrapBoxId = draw_window->ID;
      state->WrapActive = true;
    } else {
      FillText(*state, buf_size > 0 ? buf_size - 1 : 0, buf, buf + buf_length);
      state->BufCapacityA = buf_size;
      state->WrapActive = false;
    }
    if (wrapping && box->rebuilt) {
      state->WrapPositionsSaved = false;
      state->WrapBreaksRemoved = false;
      state->ClearSelection();
      ResetUndo(*state);
      box->rebuilt = false;
    }
    // The same input with the same text keeps its caret, selection and undo.
    const bool recycle = state->ID == id && previous == std::string(state->TextA.Data, static_cast<std::size_t>(state->CurLenA));
    if (recycle) {
      state->CursorClamp();
    } else {
      state->ID = id;
      state->ScrollX = 0.0f;
      stb_textedit_initialize_state(&state->Stb, !multiline);
      state->WrapPositionsSaved = false;
      state->WrapBreaksRemoved = false;
    }
    if (!multiline && (requested_by_tabbing || (user_clicked && io.KeyCtrl))) select_all = true;
    if ((flags & ImGuiInputTextFlags_AutoSelectAll) != 0) select_all = true;
  }

  if (g.ActiveId != id && init_make_active) {
    IM_ASSERT(state != nullptr && state->ID == id);
    ImGui::SetActiveID(id, window);
    ImGui::SetFocusID(id, window);
    ImGui::FocusWindow(window);
    // Arrows, Home, End and Escape are the field's while it is active, not the navigation's.
    g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right);
    if (multiline) g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Up) | (1 << ImGuiDir_Down);
    g.ActiveIdUsingNavInputMask |= (1 << ImGuiNavInput_Cancel);
    g.ActiveIdUsingKeyInputMask |= (static_cast<ImU64>(1) << ImGuiKey_Home) |
                                   (static_cast<ImU64>(1) << ImGuiKey_End);
    if (multiline) {
      g.ActiveIdUsingKeyInputMask |= (static_cast<ImU64>(1) << ImGuiKey_PageUp) |
                                     (static_cast<ImU64>(1) << ImGuiKey_PageDown);
    }
  }

  // A click elsewhere ends the editing.
  if (g.ActiveId == id && state == nullptr) ImGui::ClearActiveID();
  if (g.ActiveId == id && io.MouseClicked[0] && !init_state && !init_make_active) {
    clear_active_id = true;
  }

  bool render_cursor = g.ActiveId == id || (state != nullptr && user_scroll_active);
  bool value_changed = false;
  bool enter_pressed = false;

  if (g.ActiveId == id) {
    IM_ASSERT(state != nullptr);
    // The items drawn before the field in the next frame stay hoverable: a click on one of them
    // (another field, a button, a radio row) reaches it and ends this editing in one press,
    // instead of only ending the editing and being lost.
    g.ActiveIdAllowOverlap = true;
    g.WantTextInputNextFrame = 1;
    state->Flags = flags;
    state->Edited = false;
    if (wrapping) {
      state->WrapUserBufSize = buf_size;
      state->WrapBreaksRemoved = false;
    }
    if (!state->WrapActive || !wrapping) {
      state->BufCapacityA = ImMax(state->BufCapacityA, buf_size);
      if (!resizable) state->BufCapacityA = buf_size;
    }
    const int row_count_per_page =
        ImMax(static_cast<int>((inner_size.y - style.FramePadding.y) / font_size), 1);
    state->Stb.row_count_per_page = row_count_per_page;

    // Mouse: click, drag, double click for a word, triple click for a row.
    const float mouse_x = io.MousePos.x - frame_bb.Min.x - style.FramePadding.x + state->ScrollX;
    const float mouse_y =
        multiline ? io.MousePos.y - draw_window->DC.CursorPos.y : font_size * 0.5f;
    const int clicks = io.MouseClickedCount[0];
    if (select_all) {
      state->SelectAll();
      state->SelectedAllMouseLock = true;
    } else if (hovered && io.MouseClicked[0] && clicks >= 2 && !state->SelectedAllMouseLock) {
      stb_textedit_click(state, &state->Stb, mouse_x, mouse_y);
      if (clicks % 2 == 0) {
        // The word under the pointer, in the plain text of a wrapping box.
        if (state->WrapActive && wrapping) RemoveSoftBreaks(inputs);
        const auto [begin, end] = WordAt(*state, state->Stb.cursor);
        state->Stb.select_start = begin;
        state->Stb.cursor = state->Stb.select_end = end;
        state->Stb.has_preferred_x = 0;
        state->CursorFollow = true;
      } else {
        // The row under the pointer.
        OnKeyPressed(*state, kKeyLineStart);
        OnKeyPressedWrapped(inputs, kKeyLineEnd | kKeyShift);
      }
      state->CursorAnimReset();
    } else if (io.MouseClicked[0] && !state->SelectedAllMouseLock) {
      if (hovered) {
        if (io.KeyShift) {
          stb_textedit_drag(state, &state->Stb, mouse_x, mouse_y);
        } else {
          stb_textedit_click(state, &state->Stb, mouse_x, mouse_y);
        }
        state->CursorAnimReset();
      }
    } else if (io.MouseDown[0] && !state->SelectedAllMouseLock &&
               (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
      stb_textedit_drag(state, &state->Stb, mouse_x, mouse_y);
      state->CursorAnimReset();
      state->CursorFollow = true;
    }
    if (state->SelectedAllMouseLock && !io.MouseDown[0]) state->SelectedAllMouseLock = false;

    // Typed characters; a shortcut's letter is not text.
    const bool is_osx = io.ConfigMacOSXBehaviors;
    const bool ignore_chars = (io.KeyCtrl && !io.KeyAlt) || (is_osx && io.KeySuper);
    if (io.InputQueueCharacters.Size > 0) {
      if (!ignore_chars && !read_only && !requested_by_nav) {
        for (int n = 0; n < io.InputQueueCharacters.Size; ++n) {
          unsigned c = io.InputQueueCharacters[n];
          if (c == '\t' && io.KeyShift) continue;
          if (FilterCharacter(&c, flags, callback, user_data)) {
            OnKeyPressedWrapped(inputs, static_cast<int>(c));
          }
        }
      }
      io.InputQueueCharacters.resize(0);
    }
  }

  bool cancel_edit = false;
  if (g.ActiveId == id && !g.ActiveIdIsJustActivated && !clear_active_id) {
    IM_ASSERT(state != nullptr);
    const bool is_osx = io.ConfigMacOSXBehaviors;
    const int k_mask = io.KeyShift ? kKeyShift : 0;
    const bool word_move_down = is_osx ? io.KeyAlt : io.KeyCtrl;
    const bool start_end_down = is_osx && io.KeySuper && !io.KeyCtrl && !io.KeyAlt;
    const bool ctrl_only = io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper;
    const bool shift_only = io.KeyShift && !io.KeyCtrl && !io.KeyAlt && !io.KeySuper;
    const bool super_only = io.KeySuper && !io.KeyCtrl && !io.KeyShift && !io.KeyAlt;
    const bool shortcut_only = is_osx ? super_only : ctrl_only;
    const bool has_selection = state->HasSelection();

    const bool is_cut = ((shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_X)) ||
                         (shift_only && ImGui::IsKeyPressedMap(ImGuiKey_Delete))) &&
                        !read_only && !password && (!multiline || has_selection);
    const bool is_copy = ((shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_C)) ||
                          (ctrl_only && ImGui::IsKeyPressedMap(ImGuiKey_Insert))) &&
                         !password && (!multiline || has_selection);
    const bool is_paste = ((shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_V)) ||
                           (shift_only && ImGui::IsKeyPressedMap(ImGuiKey_Insert))) &&
                          !read_only;
    const bool is_undo = shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_Z) && !read_only && undoable;
    const bool is_redo = ((shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_Y)) ||
                          (is_osx && io.KeyShift && io.KeySuper && !io.KeyCtrl && !io.KeyAlt &&
                           ImGui::IsKeyPressedMap(ImGuiKey_Z))) &&
                         !read_only && undoable;
    const bool is_select_all = shortcut_only && ImGui::IsKeyPressedMap(ImGuiKey_A);

    const bool at_text_end = state->Stb.cursor == state->CurLenW;
    if (ImGui::IsKeyPressedMap(ImGuiKey_LeftArrow)) {
      if (start_end_down) {
        OnKeyPressedWrapped(inputs, kKeyLineStart | k_mask);
      } else if (word_move_down && wrapping) {
        WordMoveWrapped(*state, true, k_mask != 0);
      } else if (word_move_down) {
        OnKeyPressedWrapped(inputs, kKeyWordLeft | k_mask);
      } else {
        OnKeyPressedWrapped(inputs, kKeyLeft | k_mask);
      }
    } else if (ImGui::IsKeyPressedMap(ImGuiKey_RightArrow)) {
      if (start_end_down) {
        OnKeyPressedWrapped(inputs, kKeyLineEnd | k_mask);
      } else if (word_move_down && wrapping) {
        WordMoveWrapped(*state, false, k_mask != 0);
      } else if (word_move_down) {
        OnKeyPressedWrapped(inputs, kKeyWordRight | k_mask);
      } else {
        OnKeyPressedWrapped(inputs, kKeyRight | k_mask);
      }
    } else if (ImGui::IsKeyPressedMap(ImGuiKey_UpArrow) && multiline) {
      if (io.KeyCtrl) {
        ImGui::SetScrollY(draw_window, ImMax(draw_window->Scroll.y - font_size, 0.0f));
      } else if (start_end_down) {
        OnKeyPressedWrapped(inputs, kKeyTextStart | k_mask);
      } else if (wrapped_body && at_text_end) {
        UpFromTextEnd(*state, k_mask != 0);
      } else if (wrapping) {
        OnNavKeyPressedWrapped(*state, kKeyUp, k_mask);
      } else {
        OnKeyPressedWrapped(inputs, kKeyUp | k_mask);
      }
    } else if (ImGui::IsKeyPressedMap(ImGuiKey_DownArrow) && multiline) {
      if (io.KeyCtrl) {
        ImGui::SetScrollY(draw_window, ImMin(draw_window->Scroll.y + font_size, ImGui::GetScrollMaxY()));
      } else if (start_end_down) {
        OnKeyPressedWrapped(inputs, kKeyTextEnd | k_mask);
      } else if (wrapping) {
        OnNavKeyPressedWrapped(*state, kKeyDown, k_mask);
      } else {
        OnKeyPressedWrapped(inputs, kKeyDown | k_mask);
      }
    } else if (ImGui::IsKeyPressedMap(ImGuiKey_PageUp) && multiline) {
      OnKeyPressedWrapped(inputs, kKeyPageUp | k_mask);
    } else if (ImGui::IsKeyPressedMap(ImGuiKey_PageDown) && multiline) {
      OnKeyPressedWrapped(inputs, kKeyPageDown | k_mask);
    } else if (ImGui::IsKeyPressedMap(ImGuiKey_Home)) {
      if (io.KeyCtrl) {
        OnKeyPressedWrapped(inputs, kKeyTextStart | k_mask);
      } else if (wrapping) {
        OnNavKeyPressedWrapped(*state, kKeyLineStart, k_mask);
      } else {
        OnKeyPressedWrapped(inputs, kKeyLineStart | k_mask);
      }
    } else if (ImGui::IsKeyPressedMap(ImGuiKey_End)) {
      if (io.KeyCtrl) {
        OnKeyPressedWrapped(inputs, kKeyTextEnd | k_mask);
      } else if (wrapping) {
        OnNavKeyPressedWrapped(*state, kKeyLineEnd, k_mask);
      } else {
        OnKeyPressedWrapped(inputs, kKeyLineEnd | k_mask);
      }
    } else if (ImGui::IsKeyPressedMap(ImGuiKey_Delete) && !read_only && !is_cut) {
      if (!wrapped_body && !state->HasSelection() && word_move_down) {
        OnKeyPressedWrapped(inputs, kKeyWordRight | kKeyShift);
      }
      OnKeyPressedWrapped(inputs, kKeyDelete | k_mask);
    } else if (ImGui::IsKeyPressedMap(ImGuiKey_Backspace) && !read_only) {
      if (!state->HasSelection()) {
        if (word_move_down) {
          OnKeyPressedWrapped(inputs, kKeyWordLeft | kKeyShift);
        } else if (is_osx && io.KeySuper && !io.KeyAlt && !io.KeyCtrl) {
          OnKeyPressedWrapped(inputs, kKeyLineStart | kKeyShift);
        }
      }
      OnKeyPressedWrapped(inputs, kKeyBackspace | k_mask);
    } else if (ImGui::IsKeyPressedMap(ImGuiKey_Enter) || ImGui::IsKeyPressedMap(ImGuiKey_KeyPadEnter)) {
      const bool ctrl_enter_for_new_line = (flags & ImGuiInputTextFlags_CtrlEnterForNewLine) != 0;
      if (!multiline || (ctrl_enter_for_new_line && !io.KeyCtrl) ||
          (!ctrl_enter_for_new_line && io.KeyCtrl)) {
        enter_pressed = clear_active_id = true;
      } else if (!read_only) {
        unsigned c = '\n';
        if (FilterCharacter(&c, flags, callback, user_data)) {
          OnKeyPressedWrapped(inputs, static_cast<int>(c));
        }
      }
    } else if (ImGui::IsKeyPressedMap(ImGuiKey_Escape)) {
      clear_active_id = cancel_edit = true;
    } else if (is_undo || is_redo) {
      OnKeyPressedWrapped(inputs, is_undo ? kKeyUndo : kKeyRedo);
      state->ClearSelection();
    } else if (is_select_all) {
      state->SelectAll();
      state->CursorFollow = true;
    } else if (is_cut || is_copy) {
      if (wrapping) {
        RemoveSoftBreaks(inputs);
        SavePositionsUnconverted(*state);
      }
      if (state->HasSelection() || !multiline) {
        const int begin = state->HasSelection() ? ImMin(state->Stb.select_start, state->Stb.select_end) : 0;
        const int end = state->HasSelection() ? ImMax(state->Stb.select_start, state->Stb.select_end) : state->CurLenW;
        const std::string copied = ToUtf8(state->TextW.Data + begin, state->TextW.Data + end);
        ImGui::SetClipboardText(copied.c_str());
      }
      if (is_cut) {
        if (!state->HasSelection()) state->SelectAll();
        state->CursorFollow = true;
        stb_textedit_cut(state, &state->Stb);
      }
    } else if (is_paste) {
      if (const char* clipboard = ImGui::GetClipboardText(); clipboard != nullptr) {
        // Filtered as typed characters are.
        const std::vector<ImWchar> wide = ToWide(clipboard);
        std::vector<ImWchar> filtered;
        filtered.reserve(wide.size());
        for (const ImWchar w : wide) {
          unsigned c = w;
          if (FilterCharacter(&c, flags, callback, user_data)) filtered.push_back(static_cast<ImWchar>(c));
        }
        if (!filtered.empty()) {
          if (wrapping) {
            RemoveSoftBreaks(inputs);
            SavePositionsUnconverted(*state);
          }
          stb_textedit_paste(state, &state->Stb, filtered.data(), static_cast<int>(filtered.size()));
          state->CursorFollow = true;
        }
      }
    }
  }

  // Write-back: the UTF-8 copy goes to buf when it differs from what the caller has.
  if (g.ActiveId == id) {
    IM_ASSERT(state != nullptr);
    std::string restored;
    bool apply = false;
    const char* apply_text = nullptr;
    int apply_length = 0;
    if (cancel_edit) {
      // Escape: back to the text from the activation.
      if (!read_only && std::string_view(buf, static_cast<std::size_t>(BufLength(buf, buf_size))) != state->InitialText) {
        restored = state->InitialText;
        apply_text = restored.c_str();
        apply_length = static_cast<int>(restored.size());
        apply = true;
      }
    }
    const bool apply_edit = !cancel_edit || (enter_pressed && (flags & ImGuiInputTextFlags_EnterReturnsTrue) != 0);
    if (apply_edit) {
      if (!read_only) RefreshUtf8(*state);
      if ((flags & ImGuiInputTextFlags_CallbackAlways) != 0 && callback != nullptr) {
        RunAlwaysCallback(*state, flags, callback, user_data);
      }
      if (!read_only) {
        const std::string_view copy(state->TextA.Data, static_cast<std::size_t>(state->CurLenA));
        if (wrapping) {
          const std::string_view display = box->display;
          if (copy == display) {
          } else if (static_cast<int>(copy.size()) == buf_size + 99 && display.substr(0, copy.size()) == copy) {
            box->display.assign(copy);
          } else {
            apply_text = state->TextA.Data;
            apply_length = state->CurLenA;
            apply = true;
          }
        } else if (copy != std::string_view(buf, static_cast<std::size_t>(BufLength(buf, buf_size)))) {
          apply_text = state->TextA.Data;
          apply_length = state->CurLenA;
          apply = true;
        }
      }
    }
    if (apply) {
      if (resizable && buf_size < apply_length + 1) {
        ImGuiInputTextCallbackData data;
        data.EventFlag = ImGuiInputTextFlags_CallbackResize;
        data.Flags = flags;
        data.Buf = buf;
        data.BufTextLen = apply_length;
        data.BufSize = ImMax(buf_size, apply_length + 1);
        data.UserData = user_data;
        callback(&data);
        buf = data.Buf;
        buf_size = data.BufSize;
      }
      WriteText(buf, buf_size, apply_text, apply_length);
      value_changed = true;
      if (wrapping) SavePositionsUnconverted(*state);
      // The user's edit (not Escape's restore) reached the buffer: tell the caller once a frame.
      if (!cancel_edit && (flags & ImGuiInputTextFlags_CallbackEdit) != 0 && callback != nullptr) {
        ImGuiInputTextCallbackData data;
        data.EventFlag = ImGuiInputTextFlags_CallbackEdit;
        data.Flags = flags;
        data.UserData = user_data;
        data.Buf = buf;
        data.BufTextLen = BufLength(buf, buf_size);
        data.BufSize = buf_size;
        callback(&data);
      }
    }
    // A wrapping box whose breaks are out must get its wrapped buffer back at the end of the frame.
    if (wrapping && state->WrapActive && state->WrapBreaksRemoved && !state->WrapPositionsSaved) {
      SavePositionsUnconverted(*state);
    }
  }

  // End of frame for a wrapping box: rebuild after a width change or a write-back, and put the
  // wrapped buffer back with the caret and selection on the same characters.
  if (wrapping) {
    const int width = static_cast<int>(draw_window->Size.x);
    const bool changed = width != box->last_width;
    const bool owns_state = state_storage.ID == id && state_storage.WrapActive &&
                            state_storage.WrapBoxId == draw_window->ID;
    if (owns_state) {
      EditState& s = state_storage;
      if (changed && !s.WrapPositionsSaved) SaveWrapPositions(inputs);
      if (changed || s.WrapPositionsSaved) {
        s.ScrollX = 0.0f;
        RebuildWrappedText(*box, buf, BufLength(buf, buf_size), wrap_width);
        const std::vector<ImWchar> marked = ToWide(box->marked);
        const WideView marked_view(marked.data(), marked.size());
        s.Stb.cursor = MarkedIndex(marked_view, s.WrapSavedCursor);
        if (s.WrapSavedSelectStart != s.WrapSavedSelectEnd) {
          s.Stb.select_start = MarkedIndex(marked_view, s.WrapSavedSelectStart);
          s.Stb.select_end = MarkedIndex(marked_view, s.WrapSavedSelectEnd);
        } else {
          s.ClearSelection();
        }
        FillText(s, buf_size + 99, box->display.data(), box->display.data() + box->display.size());
        s.BufCapacityA = buf_size + 100;
        s.CursorClamp();
        if (changed) s.CursorFollow = true;
        s.WrapPositionsSaved = false;
        s.WrapBreaksRemoved = false;
        box->last_width = width;
      }
    } else if (changed) {
      RebuildWrappedText(*box, buf, BufLength(buf, buf_size), wrap_width);
      box->last_width = width;
    }
  }

  // Release the active id last, so that Enter still applied the text above.
  if (clear_active_id && g.ActiveId == id) ImGui::ClearActiveID();

  // Drawing.
  ImDrawList* draw_list = draw_window->DrawList;
  if (!multiline) {
    ImGui::RenderNavHighlight(frame_bb, id);
    ImGui::RenderFrame(frame_bb.Min, frame_bb.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), true,
                       style.FrameRounding);
  }
  ImVec4 clip_rect(frame_bb.Min.x, frame_bb.Min.y, frame_bb.Min.x + inner_size.x,
                   frame_bb.Min.y + inner_size.y);
  if (multiline) {
    clip_rect.x = ImMax(clip_rect.x, draw_window->ClipRect.Min.x);
    clip_rect.y = ImMax(clip_rect.y, draw_window->ClipRect.Min.y);
    clip_rect.z = ImMin(clip_rect.z, draw_window->ClipRect.Max.x);
    clip_rect.w = ImMin(clip_rect.w, draw_window->ClipRect.Max.y);
  }
  ImVec2 draw_pos = multiline ? draw_window->DC.CursorPos : frame_bb.Min + style.FramePadding;
  ImVec2 text_size(0.0f, 0.0f);

  render_cursor = state != nullptr && (g.ActiveId == id || user_scroll_active);
  const bool render_selection = state != nullptr && state->HasSelection() && render_cursor;
  if (state != nullptr && render_cursor && read_only) {
    // A read-only field shows the caller's text as it is now.
    const std::string_view source = wrapping ? std::string_view(box->display)
                                             : std::string_view(buf, static_cast<std::size_t>(BufLength(buf, buf_size)));
    if (source != std::string_view(state->TextA.Data != nullptr ? state->TextA.Data : "", static_cast<std::size_t>(state->CurLenA))) {
      FillText(*state, ImMax(state->TextW.Size - 1, static_cast<int>(source.size())), source.data(), source.data() + source.size());
      state->CursorClamp();
    }
  }

  std::string shown;  // the text drawn, UTF-8
  const ImU32 text_col = ImGui::GetColorU32(ImGuiCol_Text);
  if (render_cursor || render_selection) {
    state->Layout = &layout;
    shown = ToUtf8(state->TextW.Data, state->TextW.Data + state->CurLenW);
    const CharPlace caret = PlaceOf(*state, state->Stb.cursor);
    ImVec2 cursor_offset(caret.x, static_cast<float>(caret.line + 1) * font_size);
    text_size = EditTextSize(*state);

    if (render_cursor && state->CursorFollow) {
      // Keep the caret in view.
      if ((flags & ImGuiInputTextFlags_NoHorizontalScroll) == 0) {
        const float scroll_increment_x = inner_size.x * 0.25f;
        const float visible_width = inner_size.x - style.FramePadding.x;
        if (cursor_offset.x < state->ScrollX) {
          state->ScrollX = IM_FLOOR(ImMax(0.0f, cursor_offset.x - scroll_increment_x));
        } else if (cursor_offset.x - visible_width >= state->ScrollX) {
          state->ScrollX = IM_FLOOR(cursor_offset.x - visible_width + scroll_increment_x);
        }
      } else {
        state->ScrollX = 0.0f;
      }
      if (multiline) {
        float scroll_y = draw_window->Scroll.y;
        const float scroll_max_y = ImMax((text_size.y + style.FramePadding.y * 2.0f) - inner_size.y, 0.0f);
        if (cursor_offset.y - font_size < scroll_y) {
          scroll_y = ImMax(0.0f, cursor_offset.y - font_size);
        } else if (cursor_offset.y - (inner_size.y - style.FramePadding.y * 2.0f) >= scroll_y) {
          scroll_y = cursor_offset.y - inner_size.y + style.FramePadding.y * 2.0f;
        }
        scroll_y = ImClamp(scroll_y, 0.0f, scroll_max_y);
        draw_pos.y += draw_window->Scroll.y - scroll_y;
        draw_window->Scroll.y = scroll_y;
      }
      state->CursorFollow = false;
    }
    const ImVec2 origin(IM_FLOOR(draw_pos.x - state->ScrollX), IM_FLOOR(draw_pos.y));

    if (render_selection) {
      const int begin = ImMin(state->Stb.select_start, state->Stb.select_end);
      const int end = ImMax(state->Stb.select_start, state->Stb.select_end);
      const CharPlace first = PlaceOf(*state, begin);
      state->SelectionX = origin.x + first.x;
      const ImU32 bg = ImGui::GetColorU32(ImGuiCol_TextSelectedBg, render_cursor ? 1.0f : 0.6f);
      const float half_space = IM_FLOOR(layout.PlainWidth(' ') * 0.5f);
      float x = first.x;
      float y = origin.y + static_cast<float>(first.line) * font_size;
      float row_start_x = x;
      for (int i = begin; i <= end; ++i) {
        const bool row_end = i == end || state->TextW[i] == '\n';
        if (row_end) {
          float width = x - row_start_x;
          if (width <= 0.0f && i != end) width = half_space;
          if (y + font_size >= clip_rect.y && y <= clip_rect.w && width > 0.0f) {
            const ImRect rect(ImVec2(origin.x + row_start_x, y),
                              ImVec2(origin.x + row_start_x + width, y + font_size));
            ImRect clipped = rect;
            clipped.ClipWith(ImRect(clip_rect));
            if (clipped.Overlaps(ImRect(clip_rect))) draw_list->AddRectFilled(clipped.Min, clipped.Max, bg);
          }
          if (i == end) break;
          y += font_size;
          x = row_start_x = 0.0f;
        } else {
          x += layout.Width(*state, i);
        }
      }
    }

    if (password) {
      float x = origin.x;
      const float asterisk = layout.PlainWidth('*');
      for (int i = 0; i < state->CurLenW; ++i, x += asterisk) {
        if (x + asterisk < clip_rect.x - 1.0f || x > clip_rect.z + 1.0f) continue;
        RenderChar(font, draw_list, font_size, ImVec2(x, origin.y), text_col, '*');
      }
    } else if (!shown.empty()) {
      RenderText(font, draw_list, font_size, origin, text_col, clip_rect, shown.data(),
                 shown.data() + shown.size(), 0.0f, !multiline);
    }

    if (render_cursor) {
      state->CursorAnim += io.DeltaTime;
      const bool visible = !io.ConfigInputTextCursorBlink || state->CursorAnim <= 0.0f ||
                           ImFmod(state->CursorAnim, 1.20f) <= 0.80f;
      const ImVec2 top(origin.x + cursor_offset.x, origin.y + cursor_offset.y - font_size);
      state->CaretPos = top;
      const float line_x = IM_FLOOR(top.x) + 0.5f;
      const ImRect caret_rect(ImVec2(line_x, top.y + 0.5f), ImVec2(line_x + 1.0f, top.y + font_size - 1.5f));
      // A disabled input takes no typing, so it shows no caret where typing would go.
      const bool disabled = (g.CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
      // A blinking caret changes the picture with time alone: frames must keep coming.
      if (io.ConfigInputTextCursorBlink && !disabled) NoteAnimatedFrame();
      if (visible && !disabled && caret_rect.Overlaps(ImRect(clip_rect))) {
        draw_list->AddLine(caret_rect.Min, ImVec2(caret_rect.Min.x, caret_rect.Max.y), text_col);
      }
      // Where an input method puts its window.
      if (!read_only) {
        g.PlatformImePos = ImVec2(top.x - 1.0f, top.y - font_size);
      }
    }
  } else {
    // Not being edited: the caller's text, or the box's display copy.
    const char* text = buf;
    int length = BufLength(buf, buf_size);
    if (wrapping) {
      text = box->display.data();
      length = static_cast<int>(box->display.size());
    }
    if (multiline) text_size = ImVec2(inner_size.x, static_cast<float>(CountLines(text, text + length)) * font_size);
    const ImVec2 origin(IM_FLOOR(draw_pos.x), IM_FLOOR(draw_pos.y));
    if (password) {
      const int characters = ImTextCountCharsFromUtf8(text, text + length);
      const float asterisk = layout.PlainWidth('*');
      float x = origin.x;
      for (int i = 0; i < characters; ++i, x += asterisk) {
        if (x > clip_rect.z + 1.0f) break;
        RenderChar(font, draw_list, font_size, origin + ImVec2(x - origin.x, 0.0f), text_col, '*');
      }
    } else if (length > 0) {
      RenderText(font, draw_list, font_size, origin, text_col, clip_rect, text, text + length, 0.0f,
                 !multiline);
    }
    shown.assign(text, static_cast<std::size_t>(length));
  }

  // The hint, while there is no text.
  if (hint != nullptr && shown.empty() && (state == nullptr || state->CurLenW == 0 || !render_cursor)) {
    const ImU32 hint_col = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    RenderText(font, draw_list, font_size, ImVec2(IM_FLOOR(draw_pos.x), IM_FLOOR(draw_pos.y)), hint_col,
               clip_rect, hint, hint + std::strlen(hint), 0.0f, !multiline);
  }

  if (multiline) {
    ImGui::Dummy(ImVec2(text_size.x, text_size.y + style.FramePadding.y));
    ImGui::EndChild();
    ImGui::EndGroup();
  }

  if (label_size.x > 0.0f) {
    const ImVec2 label_pos(frame_bb.Max.x + style.ItemInnerSpacing.x, frame_bb.Min.y + style.FramePadding.y);
    RenderText(font, window->DrawList, font_size, label_pos, text_col,
               window->ClipRect.ToVec4(), label, label_end);
  }

  if (value_changed && (flags & ImGuiInputTextFlags_NoMarkEdited) == 0) ImGui::MarkItemEdited(id);
  if ((flags & ImGuiInputTextFlags_EnterReturnsTrue) != 0) return enter_pressed;
  return value_changed;
}

}  // namespace

bool InputTextEx(const char* label, const char* hint, char* buf, int buf_size,
                 const ImVec2& size_arg, ImGuiInputTextFlags flags,
                 ImGuiInputTextCallback callback, void* user_data) {
  return InputTextBody(label, hint, buf, buf_size, size_arg, flags, callback, user_data, false,
                       false, nullptr);
}

bool InputText(const char* label, char* buf, std::size_t buf_size, ImGuiInputTextFlags flags,
               ImGuiInputTextCallback callback, void* user_data) {
  IM_ASSERT((flags & ImGuiInputTextFlags_Multiline) == 0);
  return InputTextEx(label, nullptr, buf, static_cast<int>(buf_size), ImVec2(0, 0), flags,
                     callback, user_data);
}

bool InputTextWithHint(const char* label, const char* hint, char* buf, std::size_t buf_size,
                       ImGuiInputTextFlags flags, ImGuiInputTextCallback callback,
                       void* user_data) {
  IM_ASSERT((flags & ImGuiInputTextFlags_Multiline) == 0);
  return InputTextEx(label, hint, buf, static_cast<int>(buf_size), ImVec2(0, 0), flags, callback,
                     user_data);
}

bool InputTextMultiline(const char* label, char* buf, std::size_t buf_size, const ImVec2& size,
                        ImGuiInputTextFlags flags, ImGuiInputTextCallback callback,
                        void* user_data) {
  return InputTextEx(label, nullptr, buf, static_cast<int>(buf_size), size,
                     flags | ImGuiInputTextFlags_Multiline, callback, user_data);
}

bool InputTextWrappedEx(const char* label, const char* hint, char* buf, int buf_size,
                        const ImVec2& size, ImGuiInputTextFlags flags,
                        ImGuiInputTextCallback callback, void* user_data, bool wrap,
                        bool* rewrap_request) {
  return InputTextBody(label, hint, buf, buf_size, size, flags, callback, user_data, true, wrap,
                       rewrap_request);
}

bool InputTextMultilineWrapped(const char* label, char* buf, std::size_t buf_size,
                               const ImVec2& size, ImGuiInputTextFlags flags,
                               ImGuiInputTextCallback callback, void* user_data, bool wrap,
                               bool* rewrap_request) {
  return InputTextWrappedEx(label, nullptr, buf, static_cast<int>(buf_size), size,
                            flags | ImGuiInputTextFlags_Multiline, callback, user_data, wrap,
                            rewrap_request);
}

TextInputView GetTextInputView() {
  TextInputView view;
  if (ImGui::GetCurrentContext() == nullptr) return view;
  const EditState& state = CurrentInputs().state;
  if (state.ID == 0 || GImGui->ActiveId != state.ID) return view;
  view.id = state.ID;
  view.text = ToUtf8(state.TextW.Data, state.TextW.Data + state.CurLenW);
  view.cursor = state.Stb.cursor;
  view.select_start = state.Stb.select_start;
  view.select_end = state.Stb.select_end;
  view.caret_pos = state.CaretPos;
  view.selection_x = state.SelectionX;
  view.scroll_x = state.ScrollX;
  view.undo_count = state.UndoCount();
  view.redo_count = state.RedoCount();
  return view;
}

bool FindWrappedBoxCopies(ImGuiID item_id, WrappedBoxCopies& copies) {
  if (ImGui::GetCurrentContext() == nullptr) return false;
  InputContext& inputs = CurrentInputs();
  SweepBoxes(inputs, GImGui->FrameCount);
  for (const auto& [window_id, box] : inputs.boxes) {
    if (box.item_id != item_id) continue;
    copies.marked = box.marked;
    copies.display = box.display;
    copies.last_width = box.last_width;
    return true;
  }
  return false;
}

}  // namespace quor::appcore::ui
