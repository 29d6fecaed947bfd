// The text editor widget without drawing: editing, undo, clipboard and colouring.
#include <gtest/gtest.h>

#include <imgui.h>

#include <functional>
// GCC 12 with the sanitizers reports a false "may be used uninitialized" inside <regex>.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <string>

#include "editor/widgets/text_editor.h"
#include "support/imgui_harness.h"

namespace {

using Pos = TextEditorPosition;

// Runs colouring steps until nothing is pending.
void colorAll(TextEditor& editor) {
  // The loop stops after 100000 steps, so a colouriser that never empties its pending range ends
  // the test instead of hanging. Each ColorizeStep narrows [PendingColorMin, PendingColorMax), ten
  // lines at a time according to the ten-lines test below.
  for (int i = 0; i < 100000 && editor.PendingColorMin() < editor.PendingColorMax(); ++i) editor.ColorizeStep();
  editor.ColorizeStep();  // a re-scan requested without pending lines
}

// The colour slot a glyph shows: comments first, then its token's index.
int shownSlot(const TextEditorGlyph& g) {
  // The line-comment flag is checked before the block-comment flag, so a glyph with both shows the
  // line-comment slot. GetGlyphColor follows the same order in the last colouring test.
  if (g.comment) return TextEditorPaletteComment;
  if (g.multiLineComment) return TextEditorPaletteMultiLineComment;
  // This is the slot written by token colouring. It stays TextEditorPaletteDefault on lines the
  // colouriser has not reached yet.
  return g.colorIndex;
}

// Each byte is fed as its own key with the shift flag off. The cast through unsigned char keeps
// bytes above 0x7F from becoming negative. '\t' and '\n' go through this same key path, which is
// how the Tab and Enter cases are driven.
void type(TextEditor& editor, const std::string& chars) {
  for (char c : chars) editor.EnterCharacter(static_cast<unsigned char>(c), false);
}

// Each case loads its text, places the cursor, runs one operation and compares GetText and the
// cursor. Positions are {line, column}, and columns count tab stops of four: in "a\tb" the 'b'
// sits at column 4.
TEST(TextEditorEditing, OperationsGiveTextAndCursor) {
  ImGuiHarness ui;  // the clipboard callbacks
  struct Case {
    const char* name;
    std::string text;
    Pos cursor;
    std::function<void(TextEditor&)> op;
    std::string expected;  // GetText()
    Pos expectedCursor;
  } cases[] = {
      {"carriage returns are dropped", "a\r\nb", {0, 0}, [](TextEditor&) {}, "a\nb\n", {0, 0}},
      {"tab from column 0", "", {0, 0}, [](TextEditor& e) { type(e, "\t"); }, "\t\n", {0, 4}},
      {"tab from column 2", "ab", {0, 2}, [](TextEditor& e) { type(e, "\t"); }, "ab\t\n", {0, 4}},
      {"tab from column 4", "abcd", {0, 4}, [](TextEditor& e) { type(e, "\t"); }, "abcd\t\n", {0, 8}},
      {"two-byte character typed",
       "",
       {0, 0},
       [](TextEditor& e) { e.EnterCharacter(0xE9, false); },
       "\xC3\xA9\n",
       {0, 1}},
      {"two-byte character typed and erased",
       "",
       {0, 0},
       [](TextEditor& e) {
         // A character above 0x7F is stored as two bytes, and Backspace removes both at once,
         // leaving only the empty line.
         e.EnterCharacter(0xE9, false);
         e.Backspace();
       },
       "\n",
       {0, 0}},
      {"a low surrogate inserts nothing",
       "x",
       {0, 1},
       [](TextEditor& e) { e.EnterCharacter(0xDC00, false); },
       "x\n",
       {0, 1}},
      {"Enter keeps the indentation",
       "\t\tx = 1;",
       {0, 8},
       [](TextEditor& e) { type(e, "\n"); },
       "\t\t\n\t\tx = 1;\n",
       {1, 8}},
      {"Shift+Tab unindents spaces and a tab",
       "  a\n\tb\nc",
       {0, 0},
       [](TextEditor& e) {
         e.SetSelection({0, 0}, {2, 1});
         e.EnterCharacter('\t', true);
       },
       "a\nb\nc\n",
       {0, 0}},
      {"Shift+Tab is undone in one step",
       "  a\n\tb\nc",
       {0, 0},
       [](TextEditor& e) {
         e.SetSelection({0, 0}, {2, 1});
         e.EnterCharacter('\t', true);
         // The unindent of both lines is recorded as a single undo entry, so this one Undo brings
         // back the spaces and the tab together.
         e.Undo();
       },
       "  a\n\tb\nc\n",
       {0, 0}},
      {"Tab indents a multi-line selection",
       "a\nb",
       {0, 0},
       [](TextEditor& e) {
         // With a selection over more than one line, Tab puts a tab before each line instead of
         // replacing the selected text.
         e.SetSelection({0, 0}, {1, 1});
         e.EnterCharacter('\t', false);
       },
       "\ta\n\tb\n",
       {0, 0}},
      {"undo one key",
       "",
       {0, 0},
       [](TextEditor& e) {
         type(e, "abc");
         // Each typed character is its own undo step, so one Undo removes only 'c' and the cursor
         // goes back to column 2.
         e.Undo();
       },
       "ab\n",
       {0, 2}},
      {"undo two keys",
       "",
       {0, 0},
       [](TextEditor& e) {
         type(e, "abc");
         // The count argument undoes several steps at once: 'c' and 'b' are removed here.
         e.Undo(2);
       },
       "a\n",
       {0, 1}},
      {"undo three keys",
       "",
       {0, 0},
       [](TextEditor& e) {
         type(e, "abc");
         e.Undo(3);
       },
       "\n",
       {0, 0}},
      {"redo all three",
       "",
       {0, 0},
       [](TextEditor& e) {
         type(e, "abc");
         e.Undo(3);
         // Redo(3) reapplies the three keys in order, so the cursor ends after 'c' at column 3.
         e.Redo(3);
       },
       "abc\n",
       {0, 3}},
      {"a new edit drops the redo future",
       "",
       {0, 0},
       [](TextEditor& e) {
         type(e, "abc");
         e.Undo(2);
         // Typing after the undo discards the undone 'b' and 'c'. The Redo that follows therefore
         // has nothing to apply, and the text stays "ax".
         type(e, "x");
         e.Redo();
       },
       "ax\n",
       {0, 2}},
      {"Delete joins lines, undo splits them",
       "ab\ncd",
       {0, 2},
       [](TextEditor& e) {
         e.Delete();
         e.Undo();
       },
       "ab\ncd\n",
       {0, 2}},
      {"Backspace at a line start joins", "ab\ncd", {1, 0}, [](TextEditor& e) { e.Backspace(); }, "abcd\n", {0, 2}},
      {"Backspace after a tab", "a\tb", {0, 4}, [](TextEditor& e) { e.Backspace(); }, "ab\n", {0, 1}},
      {"overwrite replaces one character",
       "abc",
       {0, 1},
       [](TextEditor& e) {
         // In overwrite mode a typed character replaces the glyph under the cursor instead of
         // inserting before it.
         e.SetOverwrite(true);
         type(e, "X");
       },
       "aXc\n",
       {0, 2}},
      // A truncated three-byte lead or a lone continuation byte at a line end is one glyph.
      {"Delete at a truncated lead", "ab\xE2\ncd", {0, 2}, [](TextEditor& e) { e.Delete(); }, "ab\ncd\n", {0, 2}},
      {"Backspace after a truncated lead",
       "ab\xE2\ncd",
       {0, 3},
       [](TextEditor& e) { e.Backspace(); },
       "ab\ncd\n",
       {0, 2}},
      {"Right over a truncated lead stays on the line",
       "ab\xE2\ncd",
       {0, 2},
       [](TextEditor& e) { e.MoveRight(); },
       "ab\xE2\ncd\n",
       {0, 3}},
      {"Right past a truncated lead goes to the next line",
       "ab\xE2\ncd",
       {0, 2},
       [](TextEditor& e) { e.MoveRight(2); },
       "ab\xE2\ncd\n",
       {1, 0}},
      {"Left over a truncated lead", "ab\xE2\ncd", {0, 3}, [](TextEditor& e) { e.MoveLeft(); }, "ab\xE2\ncd\n", {0, 2}},
      {"Delete at a lone continuation byte",
       "ab\x80\ncd",
       {0, 2},
       [](TextEditor& e) { e.Delete(); },
       "ab\ncd\n",
       {0, 2}},
      {"Backspace after a lone continuation byte",
       "ab\x80\ncd",
       {0, 3},
       [](TextEditor& e) { e.Backspace(); },
       "ab\ncd\n",
       {0, 2}},
      {"Left over a lone continuation byte",
       "ab\x80\ncd",
       {0, 3},
       [](TextEditor& e) { e.MoveLeft(); },
       "ab\x80\ncd\n",
       {0, 2}},
      {"End of a line ending in a six-byte lead",
       "a\xFC\nb",
       {0, 0},
       [](TextEditor& e) { e.MoveEnd(); },
       "a\xFC\nb\n",
       {0, 2}},
  };
  // Each case gets a fresh GLSL editor, so undo history and overwrite mode never carry over from
  // one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextEditor editor(TextEditorGlslLanguage());
    editor.SetText(c.text);
    editor.SetCursorPosition(c.cursor);
    c.op(editor);
    // GetText ends every line with '\n', the last one included, so the text "ab" reads back as
    // "ab\n".
    EXPECT_EQ(editor.GetText(), c.expected);
    EXPECT_EQ(editor.GetCursorPosition(), c.expectedCursor);
    // After any operation no glyph may hold a newline. Line breaks exist only as the split between
    // entries of Lines(), including after "\r\n" input, joins and splits.
    for (const auto& line : editor.Lines()) {
      for (const TextEditorGlyph& g : line) {
        EXPECT_NE(g.ch, '\n');
      }
    }
  }
}

TEST(TextEditorEditing, TwoLinesFromCarriageReturnText) {
  // The editor is built without a language here. Each line still holds exactly one glyph, showing
  // that the dropped '\r' leaves no glyph behind.
  TextEditor editor;
  editor.SetText("a\r\nb");
  ASSERT_EQ(editor.LineCount(), 2);
  EXPECT_EQ(editor.Lines()[0].size(), 1u);
  EXPECT_EQ(editor.Lines()[1].size(), 1u);
  EXPECT_EQ(editor.GetLineMaxColumn(0), 1);
}

TEST(TextEditorEditing, ClipboardCopyCutPaste) {
  ImGuiHarness ui;
  TextEditor editor(TextEditorGlslLanguage());
  editor.SetText("one\ntwo\nthree");
  // Copy without a selection: the cursor's whole line.
  editor.SetCursorPosition({1, 1});
  editor.Copy();
  EXPECT_STREQ(ImGui::GetClipboardText(), "two");
  // Cut a selection, paste it over another one; one undo step restores each.
  editor.SetSelection({2, 0}, {2, 3});
  editor.Cut();
  EXPECT_STREQ(ImGui::GetClipboardText(), "thr");
  EXPECT_EQ(editor.GetText(), "one\ntwo\nee\n");
  editor.SetSelection({0, 0}, {0, 3});
  // Paste replaces the selected "one" with "thr" and leaves the cursor at the end of the inserted
  // text, column 3.
  editor.Paste();
  EXPECT_EQ(editor.GetText(), "thr\ntwo\nee\n");
  EXPECT_EQ(editor.GetCursorPosition(), (Pos{0, 3}));
  // The undos run in reverse order: the paste is reverted first, then the cut.
  editor.Undo();
  EXPECT_EQ(editor.GetText(), "one\ntwo\nee\n");
  editor.Undo();
  EXPECT_EQ(editor.GetText(), "one\ntwo\nthree\n");
  // A multi-line paste, then select all and copy everything.
  ImGui::SetClipboardText("x\r\ny");
  editor.SetCursorPosition({0, 0});
  // An empty selection at the cursor makes Paste insert rather than replace.
  editor.SetSelection({0, 0}, {0, 0});
  editor.Paste();
  EXPECT_EQ(editor.GetText(), "x\nyone\ntwo\nthree\n");
  editor.SelectAll();
  editor.Copy();
  // A copy of everything has no trailing newline, unlike GetText.
  EXPECT_STREQ(ImGui::GetClipboardText(), "x\nyone\ntwo\nthree");
  // Without the callbacks nothing happens.
  ImGui::GetIO().GetClipboardTextFn = nullptr;
  editor.Paste();
  EXPECT_EQ(editor.GetText(), "x\nyone\ntwo\nthree\n");
}

TEST(TextEditorEditing, WordMovesAndSelection) {
  TextEditor editor(TextEditorGlslLanguage());
  editor.SetText("float value = 1.0;\nnext");
  // Colouring runs first because word boundaries here follow glyph colours, as the Word selection
  // below relies on.
  colorAll(editor);
  editor.SetCursorPosition({0, 0});
  // The third argument moves by word: from column 0 the cursor skips "float" and the space and
  // lands at column 6.
  editor.MoveRight(1, false, true);
  EXPECT_EQ(editor.GetCursorPosition(), (Pos{0, 6}));  // start of "value"
  // The second argument extends a selection anchored at the cursor's old column, 6.
  editor.MoveRight(1, true, true);
  EXPECT_EQ(editor.GetState().selectionStart, (Pos{0, 6}));
  editor.SetSelection({0, 8}, {0, 8}, TextEditor::SelectionMode::Word);
  EXPECT_EQ(editor.GetSelectedText(), "value");  // the space has another colour
  editor.SetSelection({0, 2}, {0, 2}, TextEditor::SelectionMode::Line);
  EXPECT_EQ(editor.GetSelectedText(), "float value = 1.0;");
  EXPECT_EQ(editor.FindNextWord({0, 14}), (Pos{0, 16}));  // from "1" past the "." to "0"
  EXPECT_EQ(editor.FindNextWord({0, 17}), (Pos{1, 0}));
}

// ---- colouring -----------------------------------------------------------------------------------

TEST(TextEditorColoring, GlslTokensCommentsAndPreprocessor) {
  struct Case {
    const char* name;
    std::string text;
    int line, first, count;
    int slot;          // shown colour slot of each glyph, -1 not checked
    int preprocessor;  // expected preprocessor flag, -1 not checked
  } cases[] = {
      {"float keyword", "float x;", 0, 0, 5, TextEditorPaletteKeyword, 0},
      {"struct keyword", "struct S {};", 0, 0, 6, TextEditorPaletteKeyword, -1},
      {"return keyword", "return 1;", 0, 0, 6, TextEditorPaletteKeyword, -1},
      {"vec3 identifier", "vec3 v;", 0, 0, 4, TextEditorPaletteIdentifier, -1},
      {"uniform identifier", "uniform float u;", 0, 0, 7, TextEditorPaletteIdentifier, -1},
      {"sqrt known", "x = sqrt(y);", 0, 4, 4, TextEditorPaletteKnownIdentifier, -1},
      {"pow known", "pow(a, b)", 0, 0, 3, TextEditorPaletteKnownIdentifier, -1},
      {"define at line start", "#define A 1", 0, 0, 11, -1, 1},
      {"define directive token", "#define A 1", 0, 0, 7, TextEditorPalettePreprocessor, 1},
      {"define after blanks", "  \t#define A 1", 0, 3, 11, -1, 1},
      {"define after other text", "x #define A", 0, 0, 11, -1, 0},
      {"block start inside a string", "s = \"a /* b\"; c", 0, 14, 1, TextEditorPaletteIdentifier, -1},
      {"block start inside a string is string", "s = \"a /* b\";", 0, 7, 2, TextEditorPaletteString, -1},
      {"line comment inside a block comment", "/* a // b */ c", 0, 5, 2, TextEditorPaletteMultiLineComment, -1},
      {"after the block comment", "/* a // b */ c", 0, 13, 1, TextEditorPaletteIdentifier, -1},
      {"block comment over three lines", "/* a\nb = 1;\nc */ d", 1, 0, 6, TextEditorPaletteMultiLineComment, -1},
      {"block comment third line", "/* a\nb = 1;\nc */ d", 2, 0, 4, TextEditorPaletteMultiLineComment, -1},
      {"after a three-line block comment", "/* a\nb = 1;\nc */ d", 2, 5, 1, TextEditorPaletteIdentifier, -1},
      {"backslash carries a line comment", "// a \\\nb c", 1, 0, 3, TextEditorPaletteComment, -1},
      {"backslash carries a preprocessor line", "#define X \\\n  y", 1, 0, 3, -1, 1},
      {"no backslash, no carry", "// a\nb", 1, 0, 1, TextEditorPaletteIdentifier, 0},
      {"signed float with exponent and suffix", "-1.5e3f", 0, 0, 7, TextEditorPaletteNumber, -1},
      {"a then minus one: identifier", "a-1", 0, 0, 1, TextEditorPaletteIdentifier, -1},
      {"a then minus one: number", "a-1", 0, 1, 2, TextEditorPaletteNumber, -1},
      {"character literal", "c = '\\n';", 0, 4, 4, TextEditorPaletteCharLiteral, -1},
      {"punctuation", "a;", 0, 1, 1, TextEditorPalettePunctuation, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextEditor editor(TextEditorGlslLanguage());
    editor.SetText(c.text);
    colorAll(editor);
    // These ASSERTs stop the whole test before the loop could index past the line's glyphs.
    ASSERT_LT(c.line, editor.LineCount());
    const auto& line = editor.Lines()[size_t(c.line)];
    ASSERT_LE(size_t(c.first + c.count), line.size());
    for (int i = c.first; i < c.first + c.count; ++i) {
      SCOPED_TRACE(i);
      if (c.slot >= 0) {
        // shownSlot is compared rather than colorIndex, so the comment flags override the token
        // slot the same way drawing does.
        EXPECT_EQ(shownSlot(line[size_t(i)]), c.slot);
      }
      if (c.preprocessor >= 0) {
        EXPECT_EQ(line[size_t(i)].preprocessor, c.preprocessor == 1);
      }
    }
  }
  EXPECT_EQ(TextEditorGlslLanguage().identifiers.at("sqrt"), "Built-in function");
  // These counts are fixed, so any edit to either language's keyword or identifier list fails here
  // until the numbers are updated.
  EXPECT_EQ(TextEditorGlslLanguage().keywords.size(), 44u);
  EXPECT_EQ(TextEditorGlslLanguage().identifiers.size(), 49u);
  EXPECT_EQ(TextEditorHlslLanguage().keywords.size(), 184u);
  EXPECT_EQ(TextEditorHlslLanguage().identifiers.size(), 135u);
  // One number token, not a sign and a number.
  const std::string number = "-1.5e3f";
  // Rule 3 matches all seven characters of "-1.5e3f", so the leading minus is part of the number
  // token.
  EXPECT_EQ(TextEditorBuiltinRuleMatch(3, number.data(), number.data() + number.size()), 7);
}

// The hand matchers give what the rules' expressions give.
TEST(TextEditorColoring, BuiltinMatchersAgreeWithTheExpressions) {
  // The inputs cover closed and unclosed strings with escapes, character literals, number forms,
  // identifiers, preprocessor starts and single punctuation characters, so each rule meets both
  // matching and failing text.
  const char* inputs[] = {
      "\"abc\" x",
      "\"ab\\\"cd",
      "\"ab\\\"cd\"e",
      "\"a\\\\\"b\"",
      "\"\\",
      "L\"x\"",
      "L x",
      "\"\"",
      "\"a\\\"",
      "'a'",
      "'\\n'",
      "'\\''",
      "''",
      "'ab'",
      "-1.5e3f",
      "1.",
      ".5",
      "1e",
      "1e+",
      "1e+5F",
      ".",
      "+.5e-2",
      "0x1Fu",
      "0X",
      "0777UL",
      "08",
      "123ull",
      "-7Lu",
      "_abc9 ",
      "9a",
      "#  define X",
      " \t# x",
      "#",
      "  #1",
      "+",
      "a-1",
      "[",
      ";",
      "\\",
      "@",
  };
  const auto& rules = TextEditorGlslLanguage().tokenRules;
  // The comparison below indexes the rules from 0 to 8, so it expects exactly nine GLSL rules.
  ASSERT_EQ(rules.size(), 9u);
  for (size_t r = 0; r < rules.size(); ++r) {
    const std::regex expression(rules[r].first, std::regex_constants::ECMAScript);
    for (const char* input : inputs) {
      SCOPED_TRACE(rules[r].first + " on " + input);
      const std::string text = input;
      std::cmatch match;
      // match_continuous makes regex_search accept only a match that begins at the first
      // character, which is what the hand matcher measures. -1 stands for no match.
      const int expected = std::regex_search(text.data(), text.data() + text.size(), match, expression,
                                             std::regex_constants::match_continuous)
                               ? int(match.length(0))
                               : -1;
      // For every rule and input, the hand matcher must return the same length as the expression,
      // or -1 when the expression does not match.
      EXPECT_EQ(TextEditorBuiltinRuleMatch(int(r), text.data(), text.data() + text.size()), expected);
    }
  }
}

TEST(TextEditorColoring, TenLinesPerStepAndCommentsAtOnce) {
  std::string text;
  for (int i = 0; i < 34; ++i) text += "float x;\n";
  text += "/* c */";
  TextEditor editor(TextEditorGlslLanguage());
  editor.SetText(text);
  ASSERT_EQ(editor.LineCount(), 35);
  // A line counts as coloured once its first glyph has left the default slot, that is, once token
  // colouring has reached it.
  auto colouredLines = [&] {
    int n = 0;
    for (const auto& line : editor.Lines())
      if (!line.empty() && line[0].colorIndex != TextEditorPaletteDefault) ++n;
    return n;
  };
  // Each step colours ten lines: 10, 20, 30, then the remaining five.
  const int expected[] = {10, 20, 30, 35};
  for (int step = 0; step < 4; ++step) {
    SCOPED_TRACE(step);
    editor.ColorizeStep();
    EXPECT_EQ(colouredLines(), expected[step]);
    // The block comment on the last line is flagged after the very first step, before token
    // colouring reaches that line.
    EXPECT_TRUE(editor.Lines()[34][0].multiLineComment);  // right after the first step
  }
  // After four steps nothing is left pending.
  EXPECT_GE(editor.PendingColorMin(), editor.PendingColorMax());
  EXPECT_EQ(editor.Lines()[34][3].colorIndex, TextEditorPaletteIdentifier);  // line 35 was token-coloured
}

TEST(TextEditorColoring, LongStringLiteralsDoNotExhaustTheStack) {
  const std::string body(100000, 'a');
  struct Case {
    const char* name;
    std::string text;
    int lastSlot;  // index of the last glyph
  } cases[] = {
      {"closed", "x = \"" + body + "\";", TextEditorPalettePunctuation},
      {"unclosed with escapes", "x = \"" + body + "\\\"" + body, TextEditorPaletteIdentifier},
  };
  // Each body is 100000 characters long. The closed case ends in ';', which is punctuation; the
  // unclosed one, having no closing quote, must end in the identifier slot.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextEditor editor(TextEditorGlslLanguage());
    editor.SetText(c.text);
    colorAll(editor);
    const auto& line = editor.Lines()[0];
    EXPECT_EQ(line.back().colorIndex, c.lastSlot);
  }
  TextEditor editor(TextEditorGlslLanguage());
  editor.SetText("x = \"" + body + "\";");
  colorAll(editor);
  // Glyph 5, the first 'a' after `x = "`, carries the string slot once the literal is closed.
  EXPECT_EQ(editor.Lines()[0][5].colorIndex, TextEditorPaletteString);
}

TEST(TextEditorColoring, GlyphColourMixesPreprocessorLines) {
  TextEditor editor(TextEditorGlslLanguage());
  const TextEditorPalette& p = TextEditorDefaultPalette();
  // The glyph is built from a character and a palette slot, with all flags off, so it shows the
  // plain keyword colour.
  TextEditorGlyph keyword{'f', TextEditorPaletteKeyword};
  EXPECT_EQ(editor.GetGlyphColor(keyword), p.colors[TextEditorPaletteKeyword]);
  keyword.preprocessor = true;
  // (86,156,214,255) averaged with (128,128,64,255).
  EXPECT_EQ(editor.GetGlyphColor(keyword), IM_COL32(107, 142, 139, 255));
  // Comment colours are not mixed.
  keyword.multiLineComment = true;
  // The block-comment flag outranks the preprocessor mix.
  EXPECT_EQ(editor.GetGlyphColor(keyword), p.colors[TextEditorPaletteMultiLineComment]);
  keyword.comment = true;
  // The line-comment flag outranks the block-comment flag, in the same order as shownSlot.
  EXPECT_EQ(editor.GetGlyphColor(keyword), p.colors[TextEditorPaletteComment]);
  editor.SetColorizerEnable(false);
  // With the colouriser disabled, every glyph draws in the default colour, even one flagged as a
  // comment.
  EXPECT_EQ(editor.GetGlyphColor(keyword), p.colors[TextEditorPaletteDefault]);
}

}  // namespace
