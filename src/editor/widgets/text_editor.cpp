// The text editor widget: text model, positions, editing, clipboard, undo, drawing and input.
//
// Sections:
//   Construction, text in and out
//   Position arithmetic and words
//   Selection and cursor moves
//   Editing, clipboard, undo
//   Render: keyboard, mouse, drawing, scrolling
#include "editor/widgets/text_editor.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// Milliseconds from the steady clock, whose epoch is arbitrary, so only the difference between two
// readings means anything; the cursor blink in Draw uses it that way.
int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The six ASCII whitespace characters are tested directly, so the answer never depends on the C
// locale and a negative char is never passed to a library classifier.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// The cast to unsigned char keeps the bytes of multi-byte sequences, which are negative when char
// is signed, inside the range std::isalnum accepts.
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// A 16-bit character code in UTF-8; a low surrogate gives nothing.
std::string encodeUtf8(unsigned int c) {
  std::string out;
  // Codes below 0x80 are one byte. For example, U+00E9 takes the two-byte branch: 0xC0|(0xE9>>6)
  // gives 0xC3 and 0x80|(0xE9&0x3F) gives 0xA9. Codes of 0x10000 and above match no branch and
  // return an empty string, which EnterCharacter treats as nothing to insert.
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c >= 0xDC00 && c < 0xE000) {
    // low surrogate: nothing
  } else if (c < 0x10000) {
    // Three-byte form for the rest of the 16-bit range. For example, U+20AC gives 0xE2, then
    // 0x80|((0x20AC>>6)&0x3F) = 0x82, then 0x80|(0x20AC&0x3F) = 0xAC.
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

// Every editor reads the same static clock pointer, in the constructor and in Draw. Assigning
// another function changes the blink timing of all editors at once.
int64_t (*TextEditor::clockMs)() = steadyMs;

// The sequence length is read from the high bits of the lead byte. ASCII and continuation bytes
// (10xxxxxx) both give 1, and the old five- and six-byte forms are still recognised. For example,
// 0xE2 & 0xF0 == 0xE0 gives 3. Callers such as StepAt and InsertTextAt clamp the result to the
// bytes actually left.
int TextEditorUtf8Length(char lead) {
  const unsigned char b = static_cast<unsigned char>(lead);
  if ((b & 0xFE) == 0xFC) return 6;
  if ((b & 0xFC) == 0xF8) return 5;
  if ((b & 0xF8) == 0xF0) return 4;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xE0) == 0xC0) return 2;
  return 1;
}

// ---- 1. Construction, text in and out -----------------------------------------------------------

TextEditor::TextEditor() : TextEditor(TextEditorHlslLanguage()) {}

// framePalette_ is seeded from the palette so it holds usable colours before the first Draw
// recomputes it with the style alpha. The single empty line gives the same shape an empty document
// has after SetText or RemoveLines.
TextEditor::TextEditor(const TextEditorLanguage& language) {
  palette_ = TextEditorDefaultPalette();
  framePalette_ = palette_;
  startTime_ = clockMs();
  lines_.emplace_back();
  SetLanguage(language);
}

// Splits on '\n' and drops every '\r', so CRLF and LF text give the same lines. Each glyph starts
// with the default palette index until colouring runs. The undo history, cursor and anchors are
// reset because positions stored in old records would not match the new text.
void TextEditor::SetText(const std::string& text) {
  lines_.clear();
  lines_.emplace_back();
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') lines_.emplace_back();
    else lines_.back().push_back(TextEditorGlyph{c, TextEditorPaletteDefault});
  }
  textChanged_ = true;
  scrollToTop_ = true;
  undoBuffer_.clear();
  undoIndex_ = 0;
  state_ = TextEditorCursorState{};
  interactiveStart_ = interactiveEnd_ = {};
  MarkLinesForColoring(0, -1);
}

// Walks glyph by glyph from start's index and emits '\n' whenever it runs off a line's end, until
// it reaches end's line and index. For example, with lines "ab" and "cd", start {0,1} and end
// {1,1}, it emits 'b', then '\n' on wrapping, then 'c', giving "b\nc".
std::string TextEditor::GetText(const TextEditorPosition& start, const TextEditorPosition& end) const {
  std::string out;
  int line = start.line;
  const int lastLine = end.line;
  int index = GetCharacterIndex(start);
  const int endIndex = GetCharacterIndex(end);
  // GetCharacterIndex returns -1 for a start line outside the document, and the result is then
  // empty. An end past the last line is stopped by the LineCount check inside the loop.
  if (index < 0) return out;
  while (index < endIndex || line < lastLine) {
    if (line >= LineCount()) break;
    const Line& glyphs = lines_[size_t(line)];
    if (index < int(glyphs.size())) {
      out += glyphs[size_t(index)].ch;
      ++index;
    } else {
      index = 0;
      ++line;
      out += '\n';
    }
  }
  return out;
}

std::string TextEditor::GetSelectedText() const { return GetText(state_.selectionStart, state_.selectionEnd); }

// The end is the last column of the same line, so the result has no trailing newline; Copy relies
// on this when nothing is selected.
std::string TextEditor::GetCurrentLineText() const {
  const int line = GetCursorPosition().line;
  return GetText({line, 0}, {line, GetLineMaxColumn(line)});
}

void TextEditor::InsertLineAt(int index) { lines_.insert(lines_.begin() + index, Line{}); }

// Erases the half-open range [start, end). If that empties the document, one empty line is put
// back, so LineCount() - 1 stays a valid line index for callers such as MoveBottom and
// SanitizePosition.
void TextEditor::RemoveLines(int start, int end) {
  lines_.erase(lines_.begin() + start, lines_.begin() + end);
  if (lines_.empty()) lines_.emplace_back();
  textChanged_ = true;
}

// ---- 2. Position arithmetic and words -----------------------------------------------------------

int TextEditor::StepAt(const Line& line, int index) const {
  // The number of glyphs that make up the character at index, clamped to the glyphs left so a
  // truncated sequence at the line end never steps past it. At or past the end it returns 1, so
  // every loop that advances by it always makes progress.
  const int left = int(line.size()) - index;
  if (left <= 0) return 1;
  return std::min(TextEditorUtf8Length(line[size_t(index)].ch), left);
}

// Walks forward from the line start by whole characters and keeps the last start found before
// index. For example, for the glyphs a, 0xC3, 0xA9 and index 3, it passes starts 0 and 1 and
// returns 1. An index of 0 returns 0.
int TextEditor::PreviousCharStart(const Line& line, int index) const {
  int i = 0, previous = 0;
  while (i < index && i < int(line.size())) {
    previous = i;
    i += StepAt(line, i);
  }
  return previous;
}

TextEditorPosition TextEditor::SanitizePosition(const TextEditorPosition& position) const {
  if (lines_.empty()) return {0, 0};
  if (position.line >= LineCount()) return {LineCount() - 1, GetLineMaxColumn(LineCount() - 1)};
  const int line = std::max(0, position.line);
  return {line, std::clamp(position.column, 0, GetLineMaxColumn(line))};
}

// Turns a visual column into a glyph index. A tab jumps to the next multiple of tabSize_, and a
// multi-byte character counts as one column. A column inside a tab rounds up to the index after
// it. For example, with tabSize_ 4 on "\tx", column 2 reaches column 4 after the tab and returns
// index 1.
int TextEditor::GetCharacterIndex(const TextEditorPosition& position) const {
  if (position.line < 0 || position.line >= LineCount()) return -1;
  const Line& line = lines_[size_t(position.line)];
  int column = 0, i = 0;
  while (i < int(line.size()) && column < position.column) {
    column = line[size_t(i)].ch == '\t' ? (column / tabSize_) * tabSize_ + tabSize_ : column + 1;
    i += StepAt(line, i);
  }
  return i;
}

// The inverse of GetCharacterIndex, using the same tab rule. An index that falls inside a
// multi-byte sequence counts that whole character. For example, on "aé" (three glyphs), index 3
// gives column 2.
int TextEditor::GetCharacterColumn(int lineIndex, int index) const {
  if (lineIndex < 0 || lineIndex >= LineCount()) return 0;
  const Line& line = lines_[size_t(lineIndex)];
  int column = 0, i = 0;
  while (i < index && i < int(line.size())) {
    column = line[size_t(i)].ch == '\t' ? (column / tabSize_) * tabSize_ + tabSize_ : column + 1;
    i += StepAt(line, i);
  }
  return column;
}

// The column just after the last glyph, so tabs widen the result: "\tx" with tabSize_ 4 gives 5.
int TextEditor::GetLineMaxColumn(int line) const {
  if (line < 0 || line >= LineCount()) return 0;
  return GetCharacterColumn(line, int(lines_[size_t(line)].size()));
}

TextEditorPosition TextEditor::FindWordStart(const TextEditorPosition& from) const {
  if (from.line < 0 || from.line >= LineCount()) return from;
  const Line& line = lines_[size_t(from.line)];
  int index = GetCharacterIndex(from);
  if (index >= int(line.size())) return from;
  while (index > 0 && isSpace(line[size_t(index)].ch)) --index;
  // The colour index of the first non-space glyph at or before the position defines the word. A
  // neighbour with another colour, such as an operator next to an identifier, therefore ends it.
  const int color = line[size_t(index)].colorIndex;
  // Moves left until whitespace, in which case the start is the index just after it, or until the
  // glyph before has another colour. Continuation bytes never end the scan, so a multi-byte
  // character is not split.
  while (index > 0) {
    const char c = line[size_t(index)].ch;
    if (!TextEditorIsContinuation(c)) {
      if (isSpace(c)) {
        ++index;
        break;
      }
      if (color != line[size_t(index) - 1].colorIndex) break;
    }
    --index;
  }
  return {from.line, GetCharacterColumn(from.line, index)};
}

// Advances from the glyph under the position while the colour matches and whitespace-ness does not
// change. If the scan started on a non-space and meets whitespace, it also swallows that whole
// whitespace run before stopping.
TextEditorPosition TextEditor::FindWordEnd(const TextEditorPosition& from) const {
  if (from.line < 0 || from.line >= LineCount()) return from;
  const Line& line = lines_[size_t(from.line)];
  int index = GetCharacterIndex(from);
  if (index >= int(line.size())) return from;
  const bool startSpace = isSpace(line[size_t(index)].ch);
  const int color = line[size_t(index)].colorIndex;
  while (index < int(line.size())) {
    const char c = line[size_t(index)].ch;
    if (color != line[size_t(index)].colorIndex) break;
    if (startSpace != isSpace(c)) {
      if (isSpace(c))
        while (index < int(line.size()) && isSpace(line[size_t(index)].ch)) ++index;
      break;
    }
    index += StepAt(line, index);
  }
  return {from.line, GetCharacterColumn(from.line, index)};
}

// Finds the Ctrl+Right target, the next alphanumeric glyph after the current word. Starting inside
// a word sets skip, so that word's remaining glyphs are passed first. Crossing a line end clears
// skip, so a word at the start of the next line counts. Running off the last line returns the end
// of the last line.
TextEditorPosition TextEditor::FindNextWord(const TextEditorPosition& from) const {
  TextEditorPosition at = from;
  if (at.line < 0 || at.line >= LineCount()) return at;
  int index = GetCharacterIndex(from);
  bool isWord = false, skip = false;
  if (index < int(lines_[size_t(at.line)].size())) {
    isWord = isAlnum(lines_[size_t(at.line)][size_t(index)].ch);
    skip = isWord;
  }
  while (!isWord || skip) {
    if (at.line >= LineCount()) {
      const int last = std::max(0, LineCount() - 1);
      return {last, GetLineMaxColumn(last)};
    }
    const Line& line = lines_[size_t(at.line)];
    if (index < int(line.size())) {
      isWord = isAlnum(line[size_t(index)].ch);
      // For example, on "ab cd" from column 0: 'a' and 'b' are skipped, the space clears skip, and
      // 'c' returns column 3.
      if (isWord && !skip) return {at.line, GetCharacterColumn(at.line, index)};
      if (!isWord) skip = false;
      index += StepAt(line, index);
    } else {
      index = 0;
      ++at.line;
      skip = false;
      isWord = false;
    }
  }
  return at;
}

// Column 0 and any position at or past the line end always count as boundaries. With the colorizer
// on, a boundary is a colour change from the previous character; without it, a change between
// whitespace and non-whitespace.
bool TextEditor::IsOnWordBoundary(const TextEditorPosition& at) const {
  if (at.line < 0 || at.line >= LineCount() || at.column == 0) return true;
  const Line& line = lines_[size_t(at.line)];
  const int index = GetCharacterIndex(at);
  if (index >= int(line.size())) return true;
  const int before = PreviousCharStart(line, index);
  if (colorizerEnabled_) return line[size_t(index)].colorIndex != line[size_t(before)].colorIndex;
  return isSpace(line[size_t(index)].ch) != isSpace(line[size_t(before)].ch);
}

// The text between FindWordStart and FindWordEnd on the same line, or empty when the position is
// invalid. Draw looks the result up in the language's identifier tables for the tooltip.
std::string TextEditor::GetWordAt(const TextEditorPosition& at) const {
  const TextEditorPosition start = FindWordStart(at);
  const TextEditorPosition end = FindWordEnd(at);
  std::string word;
  const int a = GetCharacterIndex(start), b = GetCharacterIndex(end);
  if (a < 0 || start.line != end.line) return word;
  for (int i = a; i < b && i < int(lines_[size_t(at.line)].size()); ++i) word += lines_[size_t(at.line)][size_t(i)].ch;
  return word;
}

// ---- 3. Selection and cursor moves --------------------------------------------------------------

void TextEditor::SetCursorPosition(const TextEditorPosition& position) {
  // Only a real change sets the changed flag and asks for scrolling. The position is stored as
  // given, without sanitizing.
  if (state_.cursorPosition != position) {
    state_.cursorPosition = position;
    cursorPositionChanged_ = true;
    EnsureCursorVisible();
  }
}

// Both ends are sanitized and ordered so start ≤ end. Word mode widens the start to its word
// start, and widens the end unless it already sits on a boundary. Line mode widens to whole lines.
// The changed flag is set only when the range actually moved; the cursor position itself is not
// touched.
void TextEditor::SetSelection(const TextEditorPosition& start, const TextEditorPosition& end, SelectionMode mode) {
  const TextEditorCursorState old = state_;
  state_.selectionStart = SanitizePosition(start);
  state_.selectionEnd = SanitizePosition(end);
  if (state_.selectionStart > state_.selectionEnd) std::swap(state_.selectionStart, state_.selectionEnd);
  switch (mode) {
    case SelectionMode::Normal:
      break;
    case SelectionMode::Word:
      state_.selectionStart = FindWordStart(state_.selectionStart);
      if (!IsOnWordBoundary(state_.selectionEnd)) state_.selectionEnd = FindWordEnd(FindWordStart(state_.selectionEnd));
      break;
    case SelectionMode::Line:
      state_.selectionStart = {state_.selectionStart.line, 0};
      state_.selectionEnd = {state_.selectionEnd.line, GetLineMaxColumn(state_.selectionEnd.line)};
      break;
  }
  if (state_.selectionStart != old.selectionStart || state_.selectionEnd != old.selectionEnd)
    cursorPositionChanged_ = true;
}

// {LineCount(), 0} is one line past the end, which SanitizePosition maps to the end of the last
// line, so the whole text is selected.
void TextEditor::SelectAll() { SetSelection({0, 0}, {LineCount(), 0}); }

namespace {
// The anchors after a move from `old` to `cursor`: Shift extends from whichever anchor the cursor
// sat on, else the selection collapses onto the cursor.
void moveAnchors(TextEditorPosition& start, TextEditorPosition& end, const TextEditorPosition& old,
                 const TextEditorPosition& cursor, bool select) {
  // Without Shift, both anchors collapse onto the cursor. For example, with a selection
  // {0,2}-{0,5} and the cursor at {0,5} moving to {0,7} with Shift, old equals end, so the result
  // is {0,2}-{0,7}. If the cursor sat on neither anchor, the selection restarts between the old
  // and new cursor. The final swap handles a cursor that crosses the other anchor.
  if (!select) {
    start = end = cursor;
  } else if (old == start) {
    start = cursor;
  } else if (old == end) {
    end = cursor;
  } else {
    start = cursor;
    end = old;
  }
  if (start > end) std::swap(start, end);
}
}  // namespace

// Only the line changes, and the stored column is kept. SetSelection sanitizes the anchors it
// stores, not the cursor.
void TextEditor::MoveUp(int amount, bool select) {
  const TextEditorPosition old = state_.cursorPosition;
  state_.cursorPosition.line = std::max(0, state_.cursorPosition.line - amount);
  if (old != state_.cursorPosition) {
    moveAnchors(interactiveStart_, interactiveEnd_, old, state_.cursorPosition, select);
    SetSelection(interactiveStart_, interactiveEnd_);
    EnsureCursorVisible();
  }
}

void TextEditor::MoveDown(int amount, bool select) {
  const TextEditorPosition old = state_.cursorPosition;
  state_.cursorPosition.line = std::max(0, std::min(LineCount() - 1, state_.cursorPosition.line + amount));
  if (old != state_.cursorPosition) {
    moveAnchors(interactiveStart_, interactiveEnd_, old, state_.cursorPosition, select);
    SetSelection(interactiveStart_, interactiveEnd_);
    EnsureCursorVisible();
  }
}

void TextEditor::MoveLeft(int amount, bool select, bool wordMode) {
  if (lines_.empty()) return;
  const TextEditorPosition old = state_.cursorPosition;
  state_.cursorPosition = GetCursorPosition();
  int line = state_.cursorPosition.line;
  int index = GetCharacterIndex(state_.cursorPosition);
  while (amount-- > 0) {
    if (index == 0) {
      if (line > 0) {
        --line;
        index = int(lines_[size_t(line)].size());
      }
    } else {
      index = PreviousCharStart(lines_[size_t(line)], index);
      if (wordMode) index = GetCharacterIndex(FindWordStart({line, GetCharacterColumn(line, index)}));
    }
  }
  state_.cursorPosition = {line, GetCharacterColumn(line, index)};
  moveAnchors(interactiveStart_, interactiveEnd_, old, state_.cursorPosition, select);
  // Shift together with Ctrl selects in Word mode, so the selection snaps to whole words.
  SetSelection(interactiveStart_, interactiveEnd_, select && wordMode ? SelectionMode::Word : SelectionMode::Normal);
  EnsureCursorVisible();
}

// Moves forward one character per step, or in word mode to FindNextWord's result, which may lie on
// a later line. The line is therefore re-read from the cursor on every step. At the end of the
// last line the loop stops early.
void TextEditor::MoveRight(int amount, bool select, bool wordMode) {
  const TextEditorPosition old = state_.cursorPosition;
  // A stored cursor line beyond the document returns with no change to cursor or selection.
  if (lines_.empty() || old.line >= LineCount()) return;
  state_.cursorPosition = GetCursorPosition();
  int index = GetCharacterIndex(state_.cursorPosition);
  while (amount-- > 0) {
    const int line = state_.cursorPosition.line;
    const Line& glyphs = lines_[size_t(line)];
    if (index >= int(glyphs.size())) {
      if (line + 1 >= LineCount()) break;
      state_.cursorPosition = {line + 1, 0};
      index = 0;
    } else {
      index += StepAt(glyphs, index);
      state_.cursorPosition = {line, GetCharacterColumn(line, index)};
      if (wordMode) {
        state_.cursorPosition = FindNextWord(state_.cursorPosition);
        index = GetCharacterIndex(state_.cursorPosition);
      }
    }
  }
  moveAnchors(interactiveStart_, interactiveEnd_, old, state_.cursorPosition, select);
  SetSelection(interactiveStart_, interactiveEnd_, select && wordMode ? SelectionMode::Word : SelectionMode::Normal);
  EnsureCursorVisible();
}

// old is captured before the cursor moves so moveAnchors can tell which anchor the cursor was
// sitting on.
void TextEditor::MoveTop(bool select) {
  const TextEditorPosition old = state_.cursorPosition;
  SetCursorPosition({0, 0});
  moveAnchors(interactiveStart_, interactiveEnd_, old, state_.cursorPosition, select);
  SetSelection(interactiveStart_, interactiveEnd_);
}

void TextEditor::MoveBottom(bool select) {
  const TextEditorPosition old = GetCursorPosition();
  const int last = LineCount() - 1;
  SetCursorPosition({last, GetLineMaxColumn(last)});
  moveAnchors(interactiveStart_, interactiveEnd_, old, state_.cursorPosition, select);
  SetSelection(interactiveStart_, interactiveEnd_);
}

// Home always goes to column 0, not to the first non-blank character.
void TextEditor::MoveHome(bool select) {
  const TextEditorPosition old = state_.cursorPosition;
  SetCursorPosition({state_.cursorPosition.line, 0});
  moveAnchors(interactiveStart_, interactiveEnd_, old, state_.cursorPosition, select);
  SetSelection(interactiveStart_, interactiveEnd_);
}

void TextEditor::MoveEnd(bool select) {
  const TextEditorPosition old = state_.cursorPosition;
  SetCursorPosition({old.line, GetLineMaxColumn(old.line)});
  moveAnchors(interactiveStart_, interactiveEnd_, old, state_.cursorPosition, select);
  SetSelection(interactiveStart_, interactiveEnd_);
}

// ---- 4. Editing, clipboard, undo ----------------------------------------------------------------

int TextEditor::InsertTextAt(TextEditorPosition& where, const std::string& text) {
  // Inserts text at where glyph by glyph and leaves where at the end of the inserted text. It
  // returns the number of line breaks inserted, and an invalid position is sanitized first. For
  // example, on "ab" at {0,1} with "x\ny": 'x' gives "axb", '\n' splits it into "ax" and "b" with
  // where {1,0}, 'y' gives "yb" with where {1,1}, and it returns 1.
  int index = GetCharacterIndex(where);
  if (index < 0) {
    where = SanitizePosition(where);
    index = GetCharacterIndex(where);
  }
  int lineFeeds = 0;
  for (size_t k = 0; k < text.size();) {
    const char c = text[k];
    if (c == '\r') {
      ++k;
      continue;
    }
    if (c == '\n') {
      // The tail of the current line after index moves to a new line below, and insertion
      // continues at column 0 of that new line.
      InsertLineAt(where.line + 1);
      Line& line = lines_[size_t(where.line)];
      Line& next = lines_[size_t(where.line) + 1];
      next.insert(next.begin(), line.begin() + index, line.end());
      line.erase(line.begin() + index, line.end());
      ++where.line;
      where.column = 0;
      index = 0;
      ++lineFeeds;
      ++k;
      continue;
    }
    // The whole UTF-8 sequence, never past the text nor across a line break.
    size_t length = std::min<size_t>(size_t(TextEditorUtf8Length(c)), text.size() - k);
    for (size_t j = 1; j < length; ++j)
      if (text[k + j] == '\n' || text[k + j] == '\r') length = j;
    Line& line = lines_[size_t(where.line)];
    for (size_t j = 0; j < length; ++j)
      line.insert(line.begin() + index++, TextEditorGlyph{text[k + j], TextEditorPaletteDefault});
    // The column is recomputed from the glyph index, so a tab inserted mid-line moves where to the
    // next tab stop.
    k += length;
    where.column = GetCharacterColumn(where.line, index);
  }
  textChanged_ = true;
  return lineFeeds;
}

// Does not delete the selection or record undo; Paste does both around this call. Colouring starts
// one line above the earlier of the cursor and selection start, and covers the lines spanned plus
// the inserted breaks, with a margin of two.
void TextEditor::InsertText(const std::string& text) {
  if (text.empty()) return;
  TextEditorPosition position = GetCursorPosition();
  const TextEditorPosition start = std::min(position, state_.selectionStart);
  int total = position.line - start.line;
  total += InsertTextAt(position, text);
  SetSelection(position, position);
  SetCursorPosition(position);
  interactiveStart_ = interactiveEnd_ = position;
  MarkLinesForColoring(start.line - 1, total + 2);
}

// A range that is empty or reversed after sanitizing is ignored. For a multi-line range, the head
// of the first line is joined to the tail of the last, then the lines in between and the last are
// removed. For example, "abc" and "def" with {0,1}-{1,2} become "af".
void TextEditor::DeleteRange(const TextEditorPosition& startIn, const TextEditorPosition& endIn) {
  const TextEditorPosition start = SanitizePosition(startIn);
  const TextEditorPosition end = SanitizePosition(endIn);
  if (!(start < end) || lines_.empty()) return;
  const int startIndex = GetCharacterIndex(start);
  const int endIndex = GetCharacterIndex(end);
  if (start.line == end.line) {
    Line& line = lines_[size_t(start.line)];
    line.erase(line.begin() + startIndex, line.begin() + std::max(startIndex, endIndex));
  } else {
    Line& first = lines_[size_t(start.line)];
    Line& last = lines_[size_t(end.line)];
    first.erase(first.begin() + startIndex, first.end());
    first.insert(first.end(), last.begin() + endIndex, last.end());
    RemoveLines(start.line + 1, end.line + 1);
  }
  textChanged_ = true;
}

// The start is read after DeleteRange, which does not move the selection, so it is still the start
// of the removed text. The cursor and both anchors then collapse onto it.
void TextEditor::DeleteSelection() {
  if (!HasSelection()) return;
  DeleteRange(state_.selectionStart, state_.selectionEnd);
  const TextEditorPosition start = state_.selectionStart;
  SetSelection(start, start);
  SetCursorPosition(start);
  interactiveStart_ = interactiveEnd_ = start;
  MarkLinesForColoring(start.line, 1);
}

// Drops every record past undoIndex_ before appending. An edit made after an undo therefore
// discards the redo branch.
void TextEditor::AddUndo(const TextEditorUndoRecord& record) {
  undoBuffer_.resize(size_t(undoIndex_));
  undoBuffer_.push_back(record);
  ++undoIndex_;
}

// Newline and tab are kept as single bytes; other codes are UTF-8 encoded. An empty encoding does
// nothing and records no undo. Otherwise one undo record holds the state before and after, what
// was removed and what was added, so a typed character that replaces a selection is undone in one
// step.
void TextEditor::EnterCharacter(unsigned int ch, bool shift) {
  if (readOnly_) return;
  const std::string encoded = (ch == '\n' || ch == '\t') ? std::string(1, char(ch)) : encodeUtf8(ch);
  if (encoded.empty()) return;
  TextEditorUndoRecord record;
  record.before = state_;

  if (HasSelection()) {
    // Tab with a selection spanning lines indents the lines instead of replacing the selection;
    // Shift+Tab unindents them.
    if (ch == '\t' && state_.selectionStart.line != state_.selectionEnd.line) {
      // Indent or unindent every selected line.
      TextEditorPosition start = state_.selectionStart;
      TextEditorPosition end = state_.selectionEnd;
      const TextEditorPosition originalEnd = end;
      start.column = 0;
      if (end.column == 0 && end.line > 0) --end.line;
      end.line = std::min(end.line, LineCount() - 1);
      end.column = GetLineMaxColumn(end.line);
      record.removedStart = start;
      record.removedEnd = end;
      record.removed = GetText(start, end);
      bool modified = false;
      for (int i = start.line; i <= end.line; ++i) {
        Line& line = lines_[size_t(i)];
        // Unindent removes one leading tab or, failing that, up to tabSize_ leading spaces. Empty
        // lines are skipped.
        if (shift) {
          if (line.empty()) continue;
          if (line.front().ch == '\t') {
            line.erase(line.begin());
            modified = true;
          } else {
            for (int j = 0; j < tabSize_ && !line.empty() && line.front().ch == ' '; ++j) {
              line.erase(line.begin());
              modified = true;
            }
          }
        } else {
          line.insert(line.begin(), TextEditorGlyph{'\t', TextEditorPaletteBackground});
          modified = true;
        }
      }
      // When no line changed, it returns before any undo record, so Shift+Tab on unindented lines
      // leaves the history as it was.
      if (!modified) return;
      TextEditorPosition rangeEnd;
      // A column-0 end stays at the start of its line so the selection keeps the same shape.
      // rangeEnd, the end of the added text in the record, stops at the end of the line before it.
      if (originalEnd.column != 0) {
        end = {end.line, GetLineMaxColumn(end.line)};
        rangeEnd = end;
      } else {
        end = {originalEnd.line, 0};
        rangeEnd = {end.line - 1, GetLineMaxColumn(end.line - 1)};
      }
      record.added = GetText(start, rangeEnd);
      record.addedStart = start;
      record.addedEnd = rangeEnd;
      state_.selectionStart = start;
      state_.selectionEnd = end;
      interactiveStart_ = start;
      interactiveEnd_ = end;
      record.after = state_;
      AddUndo(record);
      textChanged_ = true;
      MarkLinesForColoring(start.line, end.line - start.line + 1);
      EnsureCursorVisible();
      return;
    }
    record.removed = GetSelectedText();
    record.removedStart = state_.selectionStart;
    record.removedEnd = state_.selectionEnd;
    DeleteSelection();
  }

  const TextEditorPosition coord = GetCursorPosition();
  record.addedStart = coord;
  if (ch == '\n') {
    InsertLineAt(coord.line + 1);
    Line& line = lines_[size_t(coord.line)];
    Line& next = lines_[size_t(coord.line) + 1];
    // Auto-indentation copies the current line's leading spaces and tabs onto the new line before
    // the tail moves, so the cursor lands after them. For example, "  ab" with the cursor at
    // column 3 gives "  a" and "  b", with the cursor at {1,2}. Undo removes up to that cursor,
    // blanks included.
    if (language_.autoIndentation)
      for (size_t i = 0; i < line.size() && (line[i].ch == ' ' || line[i].ch == '\t'); ++i) next.push_back(line[i]);
    const int blanks = int(next.size());
    const int index = std::min(GetCharacterIndex(coord), int(line.size()));
    next.insert(next.end(), line.begin() + index, line.end());
    line.erase(line.begin() + index, line.end());
    SetCursorPosition({coord.line + 1, GetCharacterColumn(coord.line + 1, blanks)});
    record.added = "\n";
  } else {
    Line& line = lines_[size_t(coord.line)];
    int index = GetCharacterIndex(coord);
    // Overwrite mode replaces every glyph of the character under the cursor and records them as
    // removed, so undo restores the character in full.
    if (overwrite_ && index < int(line.size())) {
      const int step = StepAt(line, index);
      record.removedStart = coord;
      record.removedEnd = {coord.line, GetCharacterColumn(coord.line, index + step)};
      record.removed.clear();
      for (int k = 0; k < step; ++k) record.removed += line[size_t(index + k)].ch;
      line.erase(line.begin() + index, line.begin() + index + step);
    }
    for (char c : encoded) line.insert(line.begin() + index++, TextEditorGlyph{c, TextEditorPaletteDefault});
    record.added = encoded;
    SetCursorPosition({coord.line, GetCharacterColumn(coord.line, index)});
  }
  textChanged_ = true;
  interactiveStart_ = interactiveEnd_ = state_.cursorPosition;
  state_.selectionStart = state_.selectionEnd = state_.cursorPosition;
  record.addedEnd = GetCursorPosition();
  record.after = state_;
  AddUndo(record);
  // Colours three lines, starting one line above the edit, so a newline split and its neighbours
  // are recoloured.
  MarkLinesForColoring(coord.line - 1, 3);
  EnsureCursorVisible();
}

// At the end of a line, joins the next line onto it; on the last line it returns with no undo
// record. Otherwise it removes every glyph of the character under the cursor.
void TextEditor::Delete() {
  if (readOnly_ || lines_.empty()) return;
  TextEditorUndoRecord record;
  record.before = state_;
  if (HasSelection()) {
    record.removed = GetSelectedText();
    record.removedStart = state_.selectionStart;
    record.removedEnd = state_.selectionEnd;
    DeleteSelection();
  } else {
    const TextEditorPosition pos = GetCursorPosition();
    SetCursorPosition(pos);
    Line& line = lines_[size_t(pos.line)];
    if (pos.column >= GetLineMaxColumn(pos.line)) {
      if (pos.line == LineCount() - 1) return;
      record.removed = "\n";
      record.removedStart = pos;
      record.removedEnd = {pos.line + 1, 0};
      const Line next = lines_[size_t(pos.line) + 1];
      line.insert(line.end(), next.begin(), next.end());
      RemoveLines(pos.line + 1, pos.line + 2);
    } else {
      const int index = GetCharacterIndex(pos);
      const int step = StepAt(line, index);
      record.removedStart = {pos.line, GetCharacterColumn(pos.line, index)};
      record.removedEnd = {pos.line, GetCharacterColumn(pos.line, index + step)};
      for (int k = 0; k < step; ++k) record.removed += line[size_t(index + k)].ch;
      line.erase(line.begin() + index, line.begin() + index + step);
    }
    textChanged_ = true;
    interactiveStart_ = interactiveEnd_ = state_.cursorPosition;
    state_.selectionStart = state_.selectionEnd = state_.cursorPosition;
    MarkLinesForColoring(pos.line, 1);
  }
  record.after = state_;
  AddUndo(record);
}

// At column 0, joins the line onto the previous one and puts the cursor at that line's old end; at
// {0,0} it returns with no undo record. Otherwise it removes the whole character before the
// cursor. For example, on "aé" with the cursor at column 2, glyphs 1 and 2 go and the cursor lands
// at {0,1}.
void TextEditor::Backspace() {
  if (readOnly_ || lines_.empty()) return;
  TextEditorUndoRecord record;
  record.before = state_;
  if (HasSelection()) {
    record.removed = GetSelectedText();
    record.removedStart = state_.selectionStart;
    record.removedEnd = state_.selectionEnd;
    DeleteSelection();
  } else {
    const TextEditorPosition pos = GetCursorPosition();
    SetCursorPosition(pos);
    if (pos.column == 0) {
      if (pos.line == 0) return;
      const int previousEnd = GetLineMaxColumn(pos.line - 1);
      record.removed = "\n";
      record.removedStart = {pos.line - 1, previousEnd};
      record.removedEnd = {pos.line, 0};
      const Line line = lines_[size_t(pos.line)];
      Line& previous = lines_[size_t(pos.line) - 1];
      previous.insert(previous.end(), line.begin(), line.end());
      RemoveLines(pos.line, pos.line + 1);
      state_.cursorPosition = {pos.line - 1, previousEnd};
    } else {
      Line& line = lines_[size_t(pos.line)];
      const int index = GetCharacterIndex(pos);
      const int start = PreviousCharStart(line, index);
      record.removedStart = {pos.line, GetCharacterColumn(pos.line, start)};
      record.removedEnd = {pos.line, GetCharacterColumn(pos.line, index)};
      for (int k = start; k < index; ++k) record.removed += line[size_t(k)].ch;
      line.erase(line.begin() + start, line.begin() + index);
      state_.cursorPosition = record.removedStart;
    }
    cursorPositionChanged_ = true;
    textChanged_ = true;
    interactiveStart_ = interactiveEnd_ = state_.cursorPosition;
    state_.selectionStart = state_.selectionEnd = state_.cursorPosition;
    EnsureCursorVisible();
    MarkLinesForColoring(state_.cursorPosition.line, 1);
  }
  record.after = state_;
  AddUndo(record);
}

// Without a selection the current line is copied, with no newline. Without a UI context or
// clipboard callback it silently does nothing.
void TextEditor::Copy() const {
  if (!ImGui::GetCurrentContext() || !ImGui::GetIO().SetClipboardTextFn) return;
  const std::string text = HasSelection() ? GetSelectedText() : GetCurrentLineText();
  ImGui::SetClipboardText(text.c_str());
}

// In read-only mode it only copies. Without a selection it does nothing, unlike Copy, which would
// take the current line.
void TextEditor::Cut() {
  if (readOnly_) {
    Copy();
    return;
  }
  if (!HasSelection()) return;
  TextEditorUndoRecord record;
  record.before = state_;
  record.removed = GetSelectedText();
  record.removedStart = state_.selectionStart;
  record.removedEnd = state_.selectionEnd;
  Copy();
  DeleteSelection();
  record.after = state_;
  AddUndo(record);
}

// A selection is replaced by the clipboard text, and one record holds both the removed and the
// added text, so one undo restores the selection.
void TextEditor::Paste() {
  if (readOnly_ || !ImGui::GetCurrentContext() || !ImGui::GetIO().GetClipboardTextFn) return;
  const char* clip = ImGui::GetClipboardText();
  if (!clip || !*clip) return;
  TextEditorUndoRecord record;
  record.before = state_;
  if (HasSelection()) {
    record.removed = GetSelectedText();
    record.removedStart = state_.selectionStart;
    record.removedEnd = state_.selectionEnd;
    DeleteSelection();
  }
  record.added = clip;
  record.addedStart = GetCursorPosition();
  InsertText(clip);
  record.addedEnd = GetCursorPosition();
  record.after = state_;
  AddUndo(record);
}

// Applies a record backwards: it deletes the added range first, then reinserts the removed text at
// its start, and finally restores the state from before the edit. RedoRecord repeats the same
// steps forwards.
void TextEditor::UndoRecord(const TextEditorUndoRecord& record) {
  if (!record.added.empty()) {
    DeleteRange(record.addedStart, record.addedEnd);
    MarkLinesForColoring(record.addedStart.line - 1, record.addedEnd.line - record.addedStart.line + 2);
  }
  if (!record.removed.empty()) {
    TextEditorPosition start = record.removedStart;
    InsertTextAt(start, record.removed);
    MarkLinesForColoring(record.removedStart.line - 1, record.removedEnd.line - record.removedStart.line + 2);
  }
  state_ = record.before;
  interactiveStart_ = state_.selectionStart;
  interactiveEnd_ = state_.selectionEnd;
  EnsureCursorVisible();
}

void TextEditor::RedoRecord(const TextEditorUndoRecord& record) {
  if (!record.removed.empty()) {
    DeleteRange(record.removedStart, record.removedEnd);
    MarkLinesForColoring(record.removedStart.line - 1, record.removedEnd.line - record.removedStart.line + 1);
  }
  if (!record.added.empty()) {
    TextEditorPosition start = record.addedStart;
    InsertTextAt(start, record.added);
    MarkLinesForColoring(record.addedStart.line - 1, record.addedEnd.line - record.addedStart.line + 1);
  }
  state_ = record.after;
  interactiveStart_ = state_.selectionStart;
  interactiveEnd_ = state_.selectionEnd;
  EnsureCursorVisible();
}

// Each step moves undoIndex_ back one and reverts that record. It stops early once CanUndo turns
// false.
void TextEditor::Undo(int steps) {
  while (CanUndo() && steps-- > 0) UndoRecord(undoBuffer_[size_t(--undoIndex_)]);
}

void TextEditor::Redo(int steps) {
  while (CanRedo() && steps-- > 0) RedoRecord(undoBuffer_[size_t(undoIndex_++)]);
}

// ---- 5. Render ----------------------------------------------------------------------------------

void TextEditor::EnsureCursorVisible() {
  // Outside Render there is no window to scroll, so it only sets a flag, which Draw acts on at the
  // end of the next frame.
  if (!withinRender_) {
    scrollToCursor_ = true;
    return;
  }
  const float scrollX = ImGui::GetScrollX();
  const float scrollY = ImGui::GetScrollY();
  const float height = ImGui::GetWindowHeight();
  const float width = ImGui::GetWindowWidth();
  const int top = 1 + int(std::ceil(scrollY / charAdvanceY_));
  const int bottom = int(std::ceil((scrollY + height) / charAdvanceY_));
  const TextEditorPosition pos = GetCursorPosition();
  const float distance = TextDistanceToLineStart(pos) + textStart_;
  if (pos.line < top) ImGui::SetScrollY(std::max(0.0f, float(pos.line - 1) * charAdvanceY_));
  if (pos.line > bottom - 4) ImGui::SetScrollY(std::max(0.0f, float(pos.line + 4) * charAdvanceY_ - height));
  // Horizontally the cursor stays inside the view with a 4-pixel margin.
  if (distance < scrollX + textStart_ + 4.0f) ImGui::SetScrollX(std::max(0.0f, distance - textStart_ - 4.0f));
  if (distance > scrollX + width - 4.0f) ImGui::SetScrollX(std::max(0.0f, distance + 4.0f - width));
}

// The window height less 20 pixels, in whole lines. For example, 420 pixels at 20 per line gives
// 20, so PageUp moves 16 lines.
int TextEditor::GetPageSize() const {
  const float height = ImGui::GetWindowHeight() - 20.0f;
  return int(std::floor(height / charAdvanceY_));
}

// The pixel offset of a position from the text start, measuring each character in the current
// font. A tab jumps to the next multiple of tabSize_ space widths. For example, with 4 tabs and
// 8-pixel spaces, a tab at 10 pixels ends at (1+floor(11/32))*32 = 32.
float TextEditor::TextDistanceToLineStart(const TextEditorPosition& from) const {
  if (from.line < 0 || from.line >= LineCount()) return 0.0f;
  const Line& line = lines_[size_t(from.line)];
  float distance = 0.0f;
  const float spaceSize = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, -1.0f, " ").x;
  const int end = GetCharacterIndex(from);
  // Seven bytes hold the longest sequence TextEditorUtf8Length reports, plus the terminator.
  char buffer[7];
  for (int i = 0; i < int(line.size()) && i < end;) {
    if (line[size_t(i)].ch == '\t') {
      distance = (1.0f + std::floor((1.0f + distance) / (float(tabSize_) * spaceSize))) * (float(tabSize_) * spaceSize);
      ++i;
    } else {
      const int step = StepAt(line, i);
      for (int k = 0; k < step; ++k) buffer[k] = line[size_t(i + k)].ch;
      buffer[step] = 0;
      distance += ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, -1.0f, buffer, buffer + step).x;
      i += step;
    }
  }
  return distance;
}

// The origin is the window's current cursor position. Draw adds nothing through the layout until
// its final Dummy, so the origin is still the text's top-left both before and during Draw. A click
// past the middle of a character lands after it, and rows below the text are clamped by
// SanitizePosition.
TextEditorPosition TextEditor::ScreenPosToCoordinates(float x, float y) const {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float localX = x - origin.x, localY = y - origin.y;
  const int lineNo = std::max(0, int(std::floor(localY / charAdvanceY_)));
  int column = 0;
  if (lineNo < LineCount()) {
    const Line& line = lines_[size_t(lineNo)];
    const float spaceSize = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, -1.0f, " ").x;
    float lineX = 0.0f;
    char buffer[7];
    for (int i = 0; i < int(line.size());) {
      float width = 0.0f;
      int step = 1;
      if (line[size_t(i)].ch == '\t') {
        const float stop =
            (1.0f + std::floor((1.0f + lineX) / (float(tabSize_) * spaceSize))) * (float(tabSize_) * spaceSize);
        width = stop - lineX;
        if (textStart_ + lineX + width * 0.5f > localX) break;
        lineX = stop;
        // The column advances to the next tab stop, the same rule GetCharacterIndex uses, so both
        // functions agree on the result.
        column = (column / tabSize_) * tabSize_ + tabSize_;
      } else {
        step = StepAt(line, i);
        for (int k = 0; k < step; ++k) buffer[k] = line[size_t(i + k)].ch;
        buffer[step] = 0;
        width = ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, -1.0f, buffer, buffer + step).x;
        if (textStart_ + lineX + width * 0.5f > localX) break;
        lineX += width;
        ++column;
      }
      i += step;
    }
  }
  return SanitizePosition({lineNo, column});
}

void TextEditor::HandleKeyboardInputs() {
  ImGuiIO& io = ImGui::GetIO();
  const bool shift = io.KeyShift;
  // With macOS behaviour on, Cmd acts as ctrl and Ctrl acts as alt.
  const bool ctrl = io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
  const bool alt = io.ConfigMacOSXBehaviors ? io.KeyCtrl : io.KeyAlt;
  if (!ImGui::IsWindowFocused()) return;
  if (ImGui::IsWindowHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  ImGui::CaptureKeyboardFromApp(true);
  io.WantCaptureKeyboard = true;
  io.WantTextInput = true;
  const bool writable = !readOnly_;
  auto pressed = [](ImGuiKey_ key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key)); };
  // Only the first matching shortcut runs each frame, so the order matters. Alt+Backspace is
  // tested before plain Backspace, Ctrl+Home before Home, and Shift+Insert before Ctrl+Insert.
  if (writable && ctrl && !shift && !alt && pressed(ImGuiKey_Z)) Undo();
  else if (writable && !ctrl && !shift && alt && pressed(ImGuiKey_Backspace)) Undo();
  else if (writable && ctrl && !shift && !alt && pressed(ImGuiKey_Y)) Redo();
  else if (!ctrl && !alt && pressed(ImGuiKey_UpArrow)) MoveUp(1, shift);
  else if (!ctrl && !alt && pressed(ImGuiKey_DownArrow)) MoveDown(1, shift);
  else if (!alt && pressed(ImGuiKey_LeftArrow)) MoveLeft(1, shift, ctrl);
  else if (!alt && pressed(ImGuiKey_RightArrow)) MoveRight(1, shift, ctrl);
  else if (!alt && pressed(ImGuiKey_PageUp)) MoveUp(GetPageSize() - 4, shift);
  else if (!alt && pressed(ImGuiKey_PageDown)) MoveDown(GetPageSize() - 4, shift);
  else if (!alt && ctrl && pressed(ImGuiKey_Home)) MoveTop(shift);
  else if (ctrl && !alt && pressed(ImGuiKey_End)) MoveBottom(shift);
  else if (!ctrl && !alt && pressed(ImGuiKey_Home)) MoveHome(shift);
  else if (!ctrl && !alt && pressed(ImGuiKey_End)) MoveEnd(shift);
  else if (writable && !ctrl && !shift && !alt && pressed(ImGuiKey_Delete)) Delete();
  else if (writable && !ctrl && !shift && !alt && pressed(ImGuiKey_Backspace)) Backspace();
  else if (!ctrl && !shift && !alt && pressed(ImGuiKey_Insert)) overwrite_ = !overwrite_;
  else if (ctrl && !shift && !alt && pressed(ImGuiKey_Insert)) Copy();
  else if (ctrl && !shift && !alt && pressed(ImGuiKey_C)) Copy();
  else if (writable && !ctrl && shift && !alt && pressed(ImGuiKey_Insert)) Paste();
  else if (writable && ctrl && !shift && !alt && pressed(ImGuiKey_V)) Paste();
  else if (ctrl && !shift && !alt && pressed(ImGuiKey_X)) Cut();
  else if (!ctrl && shift && !alt && pressed(ImGuiKey_Delete)) Cut();
  else if (ctrl && !shift && !alt && pressed(ImGuiKey_A)) SelectAll();
  else if (writable && !ctrl && !shift && !alt && pressed(ImGuiKey_Enter)) EnterCharacter('\n', false);
  else if (writable && !ctrl && !alt && pressed(ImGuiKey_Tab)) EnterCharacter('\t', shift);

  // Typed characters (codes above U+FFFF arrive as U+FFFD from the library's 16-bit queue).
  if (writable && !io.InputQueueCharacters.empty()) {
    // Zero and control codes below 32 are skipped, except '\n'; Tab and Enter arrive through the
    // key branches above. The queue is cleared so no other widget inserts the same characters. In
    // read-only mode the queue is left untouched.
    for (int i = 0; i < io.InputQueueCharacters.Size; ++i) {
      const unsigned int c = io.InputQueueCharacters[i];
      if (c != 0 && (c == '\n' || c >= 32)) EnterCharacter(c, shift);
    }
    io.InputQueueCharacters.resize(0);
  }
}

void TextEditor::HandleMouseInputs() {
  ImGuiIO& io = ImGui::GetIO();
  const bool shift = io.KeyShift;
  const bool ctrl = io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
  const bool alt = io.ConfigMacOSXBehaviors ? io.KeyCtrl : io.KeyAlt;
  // Holding Shift or Alt disables the mouse entirely, so Shift-click does not extend a selection.
  if (!ImGui::IsWindowHovered() || shift || alt) return;
  const bool click = ImGui::IsMouseClicked(0);
  const bool doubleClick = ImGui::IsMouseDoubleClicked(0);
  const double now = ImGui::GetTime();
  // A triple click is a single click that comes within the double-click time of the click or
  // double click stored in lastClick_. Resetting lastClick_ afterwards makes a fourth click a
  // plain click.
  const bool tripleClick = click && !doubleClick && lastClick_ != -1.0 && (now - lastClick_) < io.MouseDoubleClickTime;
  auto placeAll = [&] {
    state_.cursorPosition = interactiveStart_ = interactiveEnd_ = ScreenPosToCoordinates(io.MousePos.x, io.MousePos.y);
  };
  if (tripleClick) {
    if (!ctrl) {
      placeAll();
      selectionMode_ = SelectionMode::Line;
      SetSelection(interactiveStart_, interactiveEnd_, selectionMode_);
    }
    lastClick_ = -1.0;
  } else if (doubleClick) {
    if (!ctrl) {
      placeAll();
      // A double click selects a word, unless the previous mode was Line, in which case it goes
      // back to Normal.
      selectionMode_ = selectionMode_ == SelectionMode::Line ? SelectionMode::Normal : SelectionMode::Word;
      SetSelection(interactiveStart_, interactiveEnd_, selectionMode_);
    }
    lastClick_ = now;
  } else if (click) {
    placeAll();
    // Ctrl+click places the cursor and selects in Word mode, so a following drag extends by whole
    // words.
    selectionMode_ = ctrl ? SelectionMode::Word : SelectionMode::Normal;
    SetSelection(interactiveStart_, interactiveEnd_, selectionMode_);
    lastClick_ = now;
  } else if (ImGui::IsMouseDragging(0) && ImGui::IsMouseDown(0)) {
    ImGui::CaptureMouseFromApp(true);
    io.WantCaptureMouse = true;
    state_.cursorPosition = interactiveEnd_ = ScreenPosToCoordinates(io.MousePos.x, io.MousePos.y);
    SetSelection(interactiveStart_, interactiveEnd_, selectionMode_);
  }
}

void TextEditor::Draw() {
  // Metrics.
  const float fontSize = ImGui::GetFontSize();
  ImFont* font = ImGui::GetFont();
  // Metrics are rebuilt every frame because the font, its size and the style spacing can change
  // between frames; '#' sets the column width.
  charAdvanceX_ = font->CalcTextSizeA(fontSize, FLT_MAX, -1.0f, "#").x;
  charAdvanceY_ = (fontSize + ImGui::GetStyle().ItemSpacing.y) * lineSpacing_;
  // framePalette_ is the palette with each colour's alpha multiplied by the style's global alpha,
  // so the editor fades with the rest of the UI.
  for (int i = 0; i < TextEditorPaletteCount; ++i) {
    ImVec4 color = ImGui::ColorConvertU32ToFloat4(palette_.colors[i]);
    color.w *= ImGui::GetStyle().Alpha;
    framePalette_.colors[i] = ImGui::ColorConvertFloat4ToU32(color);
  }
  char number[32];
  // The gutter is wide enough for the line count with a space on each side. For example, 120 lines
  // measure " 120 ", and the width is added to leftMargin_.
  std::snprintf(number, sizeof(number), " %d ", LineCount());
  textStart_ = float(leftMargin_) + font->CalcTextSizeA(fontSize, FLT_MAX, -1.0f, number).x;

  if (scrollToTop_) {
    scrollToTop_ = false;
    ImGui::SetScrollY(0.0f);
  }
  const ImVec2 cursorScreen = ImGui::GetCursorScreenPos();
  const float scrollY = ImGui::GetScrollY();
  const ImVec2 contentSize = ImGui::GetWindowContentRegionMax();
  ImDrawList* drawList = ImGui::GetWindowDrawList();
  // Only lines from the first scrolled-to line up to a bound clamped to the last line are drawn.
  const int firstLine = int(std::floor(scrollY / charAdvanceY_));
  const int lastLine =
      std::max(0, std::min(LineCount() - 1, firstLine + int(std::floor((scrollY + contentSize.y) / charAdvanceY_))));
  const float spaceSize = font->CalcTextSizeA(fontSize, FLT_MAX, -1.0f, " ").x;
  const bool focused = ImGui::IsWindowFocused();
  const TextEditorPosition cursor = GetCursorPosition();
  float longest = textStart_;

  for (int lineNo = std::max(0, firstLine); lineNo <= lastLine && lineNo < LineCount(); ++lineNo) {
    const Line& line = lines_[size_t(lineNo)];
    const ImVec2 lineStart(cursorScreen.x, cursorScreen.y + float(lineNo) * charAdvanceY_);
    const ImVec2 textScreen(lineStart.x + textStart_, lineStart.y);
    const TextEditorPosition lineStartCoord{lineNo, 0}, lineEndCoord{lineNo, GetLineMaxColumn(lineNo)};
    longest = std::max(textStart_ + TextDistanceToLineStart(lineEndCoord), longest);

    // Selection.
    float selectionStart = -1.0f, selectionEnd = -1.0f;
    if (state_.selectionStart <= lineEndCoord)
      selectionStart = state_.selectionStart > lineStartCoord ? TextDistanceToLineStart(state_.selectionStart) : 0.0f;
    if (state_.selectionEnd > lineStartCoord)
      selectionEnd = TextDistanceToLineStart(state_.selectionEnd < lineEndCoord ? state_.selectionEnd : lineEndCoord);
    if (state_.selectionEnd.line > lineNo) selectionEnd += charAdvanceX_;
    if (selectionStart != -1.0f && selectionEnd != -1.0f && selectionStart < selectionEnd)
      drawList->AddRectFilled(ImVec2(textScreen.x + selectionStart, lineStart.y),
                              ImVec2(textScreen.x + selectionEnd, lineStart.y + charAdvanceY_),
                              framePalette_.colors[TextEditorPaletteSelection]);

    // Line number, right-aligned to the text start.
    std::snprintf(number, sizeof(number), "%d  ", lineNo + 1);
    // The number is right-aligned so its two trailing spaces end at the text start.
    const float numberWidth = font->CalcTextSizeA(fontSize, FLT_MAX, -1.0f, number).x;
    drawList->AddText(ImVec2(lineStart.x + textStart_ - numberWidth, lineStart.y),
                      framePalette_.colors[TextEditorPaletteLineNumber], number);

    // Current line and 4. the cursor.
    if (cursor.line == lineNo) {
      // The current line is highlighted only when there is no selection, so the highlight never
      // hides the selection fill.
      if (!HasSelection()) {
        const ImVec2 end(lineStart.x + contentSize.x + ImGui::GetScrollX(), lineStart.y + charAdvanceY_);
        drawList->AddRectFilled(lineStart, end,
                                framePalette_.colors[focused ? TextEditorPaletteCurrentLineFill
                                                             : TextEditorPaletteCurrentLineFillInactive]);
        drawList->AddRect(lineStart, end, framePalette_.colors[TextEditorPaletteCurrentLineEdge], 1.0f);
      }
      // The cursor is hidden for the first 400 ms of each 800 ms cycle and shown for the rest. The
      // timer restarts only while the window is focused and the cursor line is drawn.
      const int64_t elapsed = clockMs() - startTime_;
      if (focused && elapsed > 400) {
        float width = 1.0f;
        const int index = GetCharacterIndex(cursor);
        const float cx = TextDistanceToLineStart(cursor);
        // In overwrite mode the cursor is as wide as the character under it; for a tab, that is up
        // to the next tab stop.
        if (overwrite_ && index < int(line.size())) {
          if (line[size_t(index)].ch == '\t') {
            width =
                (1.0f + std::floor((1.0f + cx) / (float(tabSize_) * spaceSize))) * (float(tabSize_) * spaceSize) - cx;
          } else {
            char buffer[7];
            const int step = StepAt(line, index);
            for (int k = 0; k < step; ++k) buffer[k] = line[size_t(index + k)].ch;
            width = font->CalcTextSizeA(fontSize, FLT_MAX, -1.0f, buffer, buffer + step).x;
          }
        }
        drawList->AddRectFilled(ImVec2(textScreen.x + cx, lineStart.y),
                                ImVec2(textScreen.x + cx + width, lineStart.y + charAdvanceY_),
                                framePalette_.colors[TextEditorPaletteCursor]);
        if (elapsed > 800) startTime_ = clockMs();
      }
    }

    // The text, one draw per run of one colour; tabs and spaces end a run.
    uint32_t previousColor = line.empty() ? framePalette_.colors[TextEditorPaletteDefault] : GetGlyphColor(line[0]);
    // Runs of glyphs with the same colour go to AddText in one call. Spaces and tabs are not drawn
    // as text; they only advance offset, by one space width or to the next tab stop, the same
    // widths TextDistanceToLineStart computes.
    ImVec2 offset(0.0f, 0.0f);
    lineBuffer_.clear();
    auto flush = [&] {
      if (lineBuffer_.empty()) return;
      const ImVec2 at(textScreen.x + offset.x, textScreen.y);
      drawList->AddText(at, previousColor, lineBuffer_.data(), lineBuffer_.data() + lineBuffer_.size());
      offset.x +=
          font->CalcTextSizeA(fontSize, FLT_MAX, -1.0f, lineBuffer_.data(), lineBuffer_.data() + lineBuffer_.size()).x;
      lineBuffer_.clear();
    };
    for (int i = 0; i < int(line.size());) {
      const TextEditorGlyph& glyph = line[size_t(i)];
      const uint32_t color = GetGlyphColor(glyph);
      if ((color != previousColor || glyph.ch == '\t' || glyph.ch == ' ') && !lineBuffer_.empty()) flush();
      previousColor = color;
      if (glyph.ch == '\t') {
        const float oldX = offset.x;
        offset.x =
            (1.0f + std::floor((1.0f + offset.x) / (float(tabSize_) * spaceSize))) * (float(tabSize_) * spaceSize);
        if (showWhitespace_) {
          const float s = fontSize;
          const float x1 = textScreen.x + oldX + 1.0f, x2 = textScreen.x + offset.x - 1.0f;
          const float y = textScreen.y + s * 0.5f;
          const ImU32 arrow = IM_COL32(144, 144, 144, 144);
          drawList->AddLine(ImVec2(x1, y), ImVec2(x2, y), arrow);
          drawList->AddLine(ImVec2(x2, y), ImVec2(x2 - s * 0.2f, y - s * 0.2f), arrow);
          drawList->AddLine(ImVec2(x2, y), ImVec2(x2 - s * 0.2f, y + s * 0.2f), arrow);
        }
        ++i;
      } else if (glyph.ch == ' ') {
        if (showWhitespace_)
          drawList->AddCircleFilled(ImVec2(textScreen.x + offset.x + spaceSize * 0.5f, lineStart.y + fontSize * 0.5f),
                                    1.5f, IM_COL32(128, 128, 128, 128), 4);
        offset.x += spaceSize;
        ++i;
      } else {
        const int step = StepAt(line, i);
        for (int k = 0; k < step; ++k) lineBuffer_.push_back(line[size_t(i + k)].ch);
        i += step;
      }
    }
    flush();
  }

  // Identifier tooltip.
  if (ImGui::IsMousePosValid()) {
    // The word under the mouse is looked up first among identifiers, then among preprocessor
    // identifiers, and the first declaration found becomes the tooltip.
    const ImVec2 mouse = ImGui::GetMousePos();
    const std::string word = GetWordAt(ScreenPosToCoordinates(mouse.x, mouse.y));
    if (!word.empty()) {
      auto it = language_.identifiers.find(word);
      const std::string* declaration = it != language_.identifiers.end() ? &it->second : nullptr;
      if (!declaration) {
        auto pp = language_.preprocessorIdentifiers.find(word);
        if (pp != language_.preprocessorIdentifiers.end()) declaration = &pp->second;
      }
      if (declaration) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(declaration->c_str());
        ImGui::EndTooltip();
      }
    }
  }

  // The dummy item sets the scrollable content size: the height of every line, and the width of
  // the longest line drawn this frame.
  ImGui::Dummy(ImVec2(longest + 2.0f, float(LineCount()) * charAdvanceY_));
  // Scrolling requested by EnsureCursorVisible outside Render is done here, inside the window; the
  // window is also given focus.
  if (scrollToCursor_) {
    EnsureCursorVisible();
    ImGui::SetWindowFocus();
    scrollToCursor_ = false;
  }
}

// The changed flags are cleared before input runs, so after Render they report only this frame's
// edits and moves. withinRender_ lets EnsureCursorVisible scroll at once. Input runs before
// colouring and drawing, so the frame shows its own keystrokes.
void TextEditor::Render(float width, float height) {
  withinRender_ = true;
  textChanged_ = false;
  cursorPositionChanged_ = false;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::ColorConvertU32ToFloat4(palette_.colors[TextEditorPaletteBackground]));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  // With childIgnored_ set, no child region is opened, and the window the caller already opened
  // holds the scroll and focus state.
  if (!childIgnored_)
    ImGui::BeginChild(
        "Shader Editor", ImVec2(width, height), false,
        ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar | ImGuiWindowFlags_NoMove);
  if (handleKeyboard_) {
    HandleKeyboardInputs();
    ImGui::PushAllowKeyboardFocus(true);
  }
  if (handleMouse_) HandleMouseInputs();
  ColorizeStep();
  Draw();
  if (handleKeyboard_) ImGui::PopAllowKeyboardFocus();
  if (!childIgnored_) ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  withinRender_ = false;
}
