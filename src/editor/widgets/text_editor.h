#pragma once
// The editor's multi-line code editor widget, drawn with Dear ImGui.
//
// Sections:
//   Text records: glyph, position, cursor state, undo record
//   Language definitions and the palette
//   TextEditor: text, editing, undo, colouring, drawing and input
//
// The text is a list of lines of one-byte glyphs (a UTF-8 character of n bytes is n glyphs);
// columns are visual (a tab reaches the next tab stop). Every step over a character is clamped
// to the glyphs left on its line, so a truncated or stray UTF-8 byte never reaches past it.
// Main thread only; Render runs inside the UI frame.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// ---- 1. Text records ----------------------------------------------------------------------------

struct TextEditorGlyph {
  char ch = 0;
  int colorIndex = 0;    // palette index of its token
  bool comment = false;  // inside a line comment
  bool multiLineComment = false;
  bool preprocessor = false;  // on a preprocessor line
};

struct TextEditorPosition {
  int line = 0;
  int column = 0;  // visual column
  friend bool operator==(const TextEditorPosition&, const TextEditorPosition&) = default;
  friend auto operator<=>(const TextEditorPosition& a, const TextEditorPosition& b) {
    return a.line != b.line ? a.line <=> b.line : a.column <=> b.column;
  }
};

struct TextEditorCursorState {
  TextEditorPosition selectionStart;  // start <= end after every selection update
  TextEditorPosition selectionEnd;
  TextEditorPosition cursorPosition;
};

// One edit: what it added and removed, and the cursor state around it.
struct TextEditorUndoRecord {
  std::string added;
  TextEditorPosition addedStart, addedEnd;
  std::string removed;
  TextEditorPosition removedStart, removedEnd;
  TextEditorCursorState before, after;
};

// ---- 2. Language definitions and the palette ----------------------------------------------------

// Tokenizer tried before the rules: on a match it sets the token's range and palette index.
using TextEditorTokenizer =
    std::function<bool(const char* begin, const char* end, const char*& tokenBegin, const char*& tokenEnd, int& index)>;

struct TextEditorLanguage {
  std::string name;
  std::set<std::string> keywords;
  std::map<std::string, std::string> identifiers;              // name -> declaration (tooltip)
  std::map<std::string, std::string> preprocessorIdentifiers;  // name -> declaration
  std::string commentStart, commentEnd, singleLineComment;
  char preprocessorChar = '#';
  bool autoIndentation = true;
  TextEditorTokenizer tokenizer;                        // none in the built-in definitions
  std::vector<std::pair<std::string, int>> tokenRules;  // (ECMAScript expression, palette index)
  bool caseSensitive = true;
};

// The built-in definitions, built on first use.
const TextEditorLanguage& TextEditorGlslLanguage();
const TextEditorLanguage& TextEditorHlslLanguage();

// Palette slots.
enum TextEditorPaletteIndex : int {
  TextEditorPaletteDefault = 0,
  TextEditorPaletteKeyword,
  TextEditorPaletteNumber,
  TextEditorPaletteString,
  TextEditorPaletteCharLiteral,
  TextEditorPalettePunctuation,
  TextEditorPalettePreprocessor,
  TextEditorPaletteIdentifier,
  TextEditorPaletteKnownIdentifier,
  TextEditorPalettePreprocIdentifier,
  TextEditorPaletteComment,
  TextEditorPaletteMultiLineComment,
  TextEditorPaletteBackground,
  TextEditorPaletteCursor,
  TextEditorPaletteSelection,
  TextEditorPaletteErrorMarker,
  TextEditorPaletteBreakpoint,
  TextEditorPaletteLineNumber,
  TextEditorPaletteCurrentLineFill,
  TextEditorPaletteCurrentLineFillInactive,
  TextEditorPaletteCurrentLineEdge,
  TextEditorPaletteCount
};
// Colours packed as ImGui packs them (IM_COL32: R in the low byte).
struct TextEditorPalette {
  uint32_t colors[TextEditorPaletteCount];
};
const TextEditorPalette& TextEditorDefaultPalette();

// One-byte-at-a-time UTF-8 helpers: the sequence length a lead byte announces (1 to 6), and
// whether the byte continues a sequence.
int TextEditorUtf8Length(char lead);
// Length of the anchored match of shared token rule `rule` (0 to 8, in the definitions' order)
// at `begin`, or -1; the same answer the rule's expression gives.
int TextEditorBuiltinRuleMatch(int rule, const char* begin, const char* end);
inline bool TextEditorIsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// ---- 3. TextEditor ------------------------------------------------------------------------------

class TextEditor {
 public:
  enum class SelectionMode { Normal = 0, Word = 1, Line = 2 };
  using Line = std::vector<TextEditorGlyph>;

  TextEditor();  // the default palette, the "HLSL" definition and one empty line
  explicit TextEditor(const TextEditorLanguage& language);

  // ---- text ----
  void SetText(const std::string& text);
  // Bytes between two positions, a line feed after each line passed.
  std::string GetText(const TextEditorPosition& start, const TextEditorPosition& end) const;
  // Every line followed by a line feed.
  std::string GetText() const { return GetText({0, 0}, {LineCount(), 0}); }
  std::string GetSelectedText() const;
  std::string GetCurrentLineText() const;
  int LineCount() const { return int(lines_.size()); }
  const std::vector<Line>& Lines() const { return lines_; }

  // ---- settings ----
  void SetLanguage(const TextEditorLanguage& language);
  const TextEditorLanguage& GetLanguage() const { return language_; }
  void SetPalette(const TextEditorPalette& palette) { palette_ = palette; }
  void SetTabSize(int size) { tabSize_ = size < 1 ? 1 : (size > 32 ? 32 : size); }
  int GetTabSize() const { return tabSize_; }
  void SetLineSpacing(float spacing) { lineSpacing_ = spacing; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  void SetOverwrite(bool overwrite) { overwrite_ = overwrite; }
  bool IsOverwrite() const { return overwrite_; }
  void SetColorizerEnable(bool enable) { colorizerEnabled_ = enable; }
  void SetHandleKeyboardInputs(bool on) { handleKeyboard_ = on; }
  void SetHandleMouseInputs(bool on) { handleMouse_ = on; }
  // The caller has opened the child region Render draws into.
  void SetImGuiChildIgnored(bool ignored) { childIgnored_ = ignored; }
  void SetShowWhitespaces(bool show) { showWhitespace_ = show; }

  // ---- cursor and selection ----
  TextEditorPosition GetCursorPosition() const { return SanitizePosition(state_.cursorPosition); }
  void SetCursorPosition(const TextEditorPosition& position);
  const TextEditorCursorState& GetState() const { return state_; }
  void SetSelection(const TextEditorPosition& start, const TextEditorPosition& end,
                    SelectionMode mode = SelectionMode::Normal);
  bool HasSelection() const { return state_.selectionEnd > state_.selectionStart; }
  void SelectAll();
  void MoveUp(int amount = 1, bool select = false);
  void MoveDown(int amount = 1, bool select = false);
  void MoveLeft(int amount = 1, bool select = false, bool wordMode = false);
  void MoveRight(int amount = 1, bool select = false, bool wordMode = false);
  void MoveTop(bool select = false);
  void MoveBottom(bool select = false);
  void MoveHome(bool select = false);
  void MoveEnd(bool select = false);

  // ---- editing ----
  // A typed character (16-bit code), line feed or tab; Shift unindents a multi-line selection.
  void EnterCharacter(unsigned int ch, bool shift);
  void Delete();
  void Backspace();
  void Copy() const;
  void Cut();
  void Paste();
  void Undo(int steps = 1);
  void Redo(int steps = 1);
  bool CanUndo() const { return !readOnly_ && undoIndex_ > 0; }
  bool CanRedo() const { return !readOnly_ && undoIndex_ < int(undoBuffer_.size()); }
  int UndoIndex() const { return undoIndex_; }

  // ---- position arithmetic ----
  TextEditorPosition SanitizePosition(const TextEditorPosition& position) const;
  int GetCharacterIndex(const TextEditorPosition& position) const;  // -1 when the line is missing
  int GetCharacterColumn(int line, int index) const;
  int GetLineMaxColumn(int line) const;
  TextEditorPosition FindWordStart(const TextEditorPosition& from) const;
  TextEditorPosition FindWordEnd(const TextEditorPosition& from) const;
  TextEditorPosition FindNextWord(const TextEditorPosition& from) const;
  bool IsOnWordBoundary(const TextEditorPosition& at) const;
  std::string GetWordAt(const TextEditorPosition& at) const;

  // ---- colouring ----
  // Lines [first, first + count) (count -1: to the end) wait for colouring; a comment re-scan
  // is requested.
  void MarkLinesForColoring(int first, int count = -1);
  // One frame's colouring: the comment scan when requested, then up to 10 pending lines.
  void ColorizeStep();
  int PendingColorMin() const { return colorRangeMin_; }
  int PendingColorMax() const { return colorRangeMax_; }
  // The colour a glyph is drawn with (per-frame palette).
  uint32_t GetGlyphColor(const TextEditorGlyph& glyph) const;

  // ---- drawing and input ----
  // Draws the widget into the current window (a child region "Shader Editor" of `size` unless
  // the caller owns the region) and handles its keys and mouse.
  void Render(float width = 0.0f, float height = 0.0f);
  bool IsTextChanged() const { return textChanged_; }
  bool IsCursorPositionChanged() const { return cursorPositionChanged_; }
  float TextStart() const { return textStart_; }
  float LineHeight() const { return charAdvanceY_; }
  // Milliseconds of the clock the cursor blinks by (tests replace it; steady clock otherwise).
  static int64_t (*clockMs)();

 private:
  void InsertLineAt(int index);
  void RemoveLines(int start, int end);
  int InsertTextAt(TextEditorPosition& where, const std::string& text);
  void InsertText(const std::string& text);
  void DeleteRange(const TextEditorPosition& start, const TextEditorPosition& end);
  void DeleteSelection();
  void AddUndo(const TextEditorUndoRecord& record);
  void UndoRecord(const TextEditorUndoRecord& record);
  void RedoRecord(const TextEditorUndoRecord& record);
  void EnsureCursorVisible();
  int StepAt(const Line& line, int index) const;
  int PreviousCharStart(const Line& line, int index) const;
  void ScanComments();
  void ColorizeRange(int from, int to);
  void HandleKeyboardInputs();
  void HandleMouseInputs();
  void Draw();
  float TextDistanceToLineStart(const TextEditorPosition& from) const;
  TextEditorPosition ScreenPosToCoordinates(float x, float y) const;
  int GetPageSize() const;

  struct CompiledRule {
    int matcher = -1;                                     // index of a built-in matcher, or -1 for `regex`
    std::shared_ptr<const struct TextEditorRegex> regex;  // compiled once, shared by copies
    bool valid = false;
    int index = 0;
  };

  std::vector<Line> lines_;
  TextEditorCursorState state_;
  std::vector<TextEditorUndoRecord> undoBuffer_;
  int undoIndex_ = 0;
  float lineSpacing_ = 1.0f;
  int tabSize_ = 4;
  bool overwrite_ = false;
  bool readOnly_ = false;
  bool withinRender_ = false;
  bool scrollToCursor_ = false;
  bool scrollToTop_ = false;
  bool textChanged_ = false;
  bool colorizerEnabled_ = true;
  float textStart_ = 20.0f;
  int leftMargin_ = 10;
  bool cursorPositionChanged_ = false;
  int colorRangeMin_ = 0, colorRangeMax_ = 0;
  SelectionMode selectionMode_ = SelectionMode::Normal;
  bool handleKeyboard_ = true;
  bool handleMouse_ = true;
  bool childIgnored_ = false;
  bool showWhitespace_ = true;
  bool checkComments_ = true;
  TextEditorPosition interactiveStart_, interactiveEnd_;
  std::string lineBuffer_;
  int64_t startTime_ = 0;
  double lastClick_ = -1.0;
  float charAdvanceX_ = 7.0f, charAdvanceY_ = 13.0f;
  TextEditorPalette palette_{};
  TextEditorPalette framePalette_{};
  TextEditorLanguage language_;
  std::vector<CompiledRule> rules_;
};
