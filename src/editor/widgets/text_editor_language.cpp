// The text editor's language definitions, palette and colouring.
//
// Sections:
//   Palette and definitions ("GLSL", "HLSL")
//   Rule matchers: the built-in rules matched by hand, others by std::regex on a bounded span
//   Comment and preprocessor scan, token colouring, glyph colour
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <climits>

// GCC 12 with the sanitizers reports a false "may be used uninitialized" inside <regex>.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

#include "editor/widgets/text_editor.h"

// Holds the compiled expression in a named type so that the header's CompiledRule can point to it
// without including <regex>.
struct TextEditorRegex {
  std::regex regex;
};

// ---- 1. Palette and definitions -----------------------------------------------------------------

namespace {

// Packs the channels as IM_COL32 does, with red in the low byte. For example, rgba(255, 32, 0,
// 128) gives 0x800020FF.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | (g << 8) | (b << 16) | (a << 24); }

// Both definitions attach this text to every known identifier, and the identifier map carries it
// as the declaration shown in a tooltip.
const char* const kBuiltinDeclaration = "Built-in function";

// The token rules both definitions share, in the order they are tried.
std::vector<std::pair<std::string, int>> sharedTokenRules() {
  // ColorizeRange takes the first rule here that gives a positive length, not the longest one, so
  // the order decides ties. For example, after "a" the text "-1" is coloured as a number by the
  // float rule rather than as punctuation. builtinMatcherFor and kMatchers depend on these
  // positions (0 to 8).
  return {
      {"[ \\t]*#[ \\t]*[a-zA-Z_]+", TextEditorPalettePreprocessor},
      {"L?\\\"(\\\\.|[^\\\"])*\\\"", TextEditorPaletteString},
      {"\\'\\\\?[^\\']\\'", TextEditorPaletteCharLiteral},
      {"[+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)([eE][+-]?[0-9]+)?[fF]?", TextEditorPaletteNumber},
      {"[+-]?[0-9]+[Uu]?[lL]?[lL]?", TextEditorPaletteNumber},
      {"0[0-7]+[Uu]?[lL]?[lL]?", TextEditorPaletteNumber},
      {"0[xX][0-9a-fA-F]+[uU]?[lL]?[lL]?", TextEditorPaletteNumber},
      {"[a-zA-Z_][a-zA-Z0-9_]*", TextEditorPaletteIdentifier},
      {"[\\[\\]\\{\\}\\!\\%\\^\\&\\*\\(\\)\\-\\+\\=\\~\\|\\<\\>\\?\\/\\;\\,\\.]", TextEditorPalettePunctuation},
  };
}

// Runs after the keyword and identifier lists are filled and overwrites these fields. Because the
// rule texts equal sharedTokenRules exactly, SetLanguage maps every one of them to a hand-written
// matcher.
void sharedSettings(TextEditorLanguage& language) {
  language.commentStart = "/*";
  language.commentEnd = "*/";
  language.singleLineComment = "//";
  language.preprocessorChar = '#';
  language.autoIndentation = true;
  language.caseSensitive = true;
  language.tokenRules = sharedTokenRules();
}

}  // namespace

// clang-format off
const TextEditorPalette& TextEditorDefaultPalette() {
  // The entries follow TextEditorPaletteIndex, 21 colours for TextEditorPaletteCount slots. For
  // example, slot 14 (Selection) is rgba(32, 96, 160, 128) and slot 15 (ErrorMarker) is rgba(255,
  // 32, 0, 128).
  static const TextEditorPalette palette{{
      rgba(127, 127, 127, 255), rgba(86, 156, 214, 255), rgba(0, 255, 0, 255),     rgba(224, 112, 112, 255),
      rgba(224, 160, 112, 255), rgba(255, 255, 255, 255), rgba(128, 128, 64, 255),  rgba(170, 170, 170, 255),
      rgba(77, 198, 155, 255),  rgba(160, 64, 192, 255),  rgba(32, 96, 32, 255),    rgba(32, 96, 64, 255),
      rgba(16, 16, 16, 255),    rgba(224, 224, 224, 255), rgba(32, 96, 160, 128),   rgba(255, 32, 0, 128),
      rgba(0, 128, 240, 64),    rgba(0, 112, 112, 255),   rgba(0, 0, 0, 64),        rgba(128, 128, 128, 64),
      rgba(160, 160, 160, 64),
  }};
  return palette;
}

const TextEditorLanguage& TextEditorGlslLanguage() {
  // A function-local static initialised by a lambda is built once, on the first call, and the
  // returned reference then stays valid for the rest of the program.
  static const TextEditorLanguage language = [] {
    TextEditorLanguage l;
    l.name = "GLSL";
    // Identifier tokens are looked up in this set first, which gives them the Keyword slot.
    for (const char* k :
         {"auto",     "break",    "case",     "char",      "const",         "continue",      "default",   "do",
          "double",   "else",     "enum",     "extern",    "float",         "for",           "goto",      "if",
          "inline",   "int",      "long",     "register",  "restrict",      "return",        "short",     "signed",
          "sizeof",   "static",   "struct",   "switch",    "typedef",       "union",         "unsigned",  "void",
          "volatile", "while",    "_Alignas", "_Alignof",  "_Atomic",       "_Bool",         "_Complex",  "_Generic",
          "_Imaginary", "_Noreturn", "_Static_assert", "_Thread_local"})
      l.keywords.insert(k);
    // Identifier tokens found in this map, and not in the keyword set, take the KnownIdentifier
    // slot.
    for (const char* k :
         {"abort",   "abs",    "acos",    "asin",    "atan",    "atexit", "atof",    "atoi",    "atol",     "ceil",
          "clock",   "cosh",   "ctime",   "div",     "exit",    "fabs",   "floor",   "fmod",    "getchar",  "getenv",
          "isalnum", "isalpha", "isdigit", "isgraph", "ispunct", "isspace", "isupper", "kbhit",  "log10",    "log2",
          "log",     "memcmp", "modf",    "pow",     "putchar", "putenv", "puts",    "rand",    "remove",   "rename",
          "sinh",    "sqrt",   "srand",   "strcat",  "strcmp",  "strerror", "time",  "tolower", "toupper"})
      l.identifiers[k] = kBuiltinDeclaration;
    // Applied after the lists so that the delimiters and token rules are the same for both
    // definitions.
    sharedSettings(l);
    return l;
  }();
  return language;
}

const TextEditorLanguage& TextEditorHlslLanguage() {
  static const TextEditorLanguage language = [] {
    TextEditorLanguage l;
    l.name = "HLSL";
    // Names listed twice collapse into one entry of the set.
    for (const char* k : {
             "AppendStructuredBuffer", "asm", "asm_fragment", "BlendState", "bool", "break", "Buffer",
             "ByteAddressBuffer", "case", "cbuffer", "centroid", "class", "column_major", "compile",
             "compile_fragment", "CompileShader", "const", "continue", "ComputeShader", "ConsumeStructuredBuffer",
             "default", "DepthStencilState", "DepthStencilView", "discard", "do", "double", "DomainShader", "dword",
             "else", "export", "extern", "false", "float", "for", "fxgroup", "GeometryShader", "groupshared", "half",
             "Hullshader", "if", "in", "inline", "inout", "InputPatch", "int", "interface", "line", "lineadj",
             "linear", "LineStream", "matrix", "min16float", "min10float", "min16int", "min12int", "min16uint",
             "namespace", "nointerpolation", "noperspective", "NULL", "out", "OutputPatch", "packoffset", "pass",
             "pixelfragment", "PixelShader", "point", "PointStream", "precise", "RasterizerState",
             "RenderTargetView", "return", "register", "row_major", "RWBuffer", "RWByteAddressBuffer",
             "RWStructuredBuffer", "RWTexture1D", "RWTexture1DArray", "RWTexture2D", "RWTexture2DArray",
             "RWTexture3D", "sample", "sampler", "SamplerState", "SamplerComparisonState", "shared", "snorm",
             "stateblock", "stateblock_state", "static", "string", "struct", "switch", "StructuredBuffer", "tbuffer",
             "technique", "technique10", "technique11", "texture", "Texture1D", "Texture1DArray", "Texture2D",
             "Texture2DArray", "Texture2DMS", "Texture2DMSArray", "Texture3D", "TextureCube", "TextureCubeArray",
             "true", "typedef", "triangle", "triangleadj", "TriangleStream", "uint", "uniform", "unorm", "unsigned",
             "vector", "vertexfragment", "VertexShader", "void", "volatile", "while", "bool1", "bool2", "bool3",
             "bool4", "double1", "double2", "double3", "double4", "float1", "float2", "float3", "float4", "int1",
             "int2", "int3", "int4", "in", "out", "inout", "uint1", "uint2", "uint3", "uint4", "dword1", "dword2",
             "dword3", "dword4", "half1", "half2", "half3", "half4", "float1x1", "float2x1", "float3x1", "float4x1",
             "float1x2", "float2x2", "float3x2", "float4x2", "float1x3", "float2x3", "float3x3", "float4x3",
             "float1x4", "float2x4", "float3x4", "float4x4", "half1x1", "half2x1", "half3x1", "half4x1", "half1x2",
             "half2x2", "half3x2", "half4x2", "half1x3", "half2x3", "half3x3", "half4x3", "half1x4", "half2x4",
             "half3x4", "half4x4"})
      l.keywords.insert(k);
    // Repeated names (such as "asint" and "tex2D") overwrite the same map entry with the same
    // declaration.
    for (const char* k : {
             "abort", "abs", "acos", "all", "AllMemoryBarrier", "AllMemoryBarrierWithGroupSync", "any", "asdouble",
             "asfloat", "asin", "asint", "asint", "asuint", "asuint", "atan", "atan2", "ceil",
             "CheckAccessFullyMapped", "clamp", "clip", "cos", "cosh", "countbits", "cross", "D3DCOLORtoUBYTE4",
             "ddx", "ddx_coarse", "ddx_fine", "ddy", "ddy_coarse", "ddy_fine", "degrees", "determinant",
             "DeviceMemoryBarrier", "DeviceMemoryBarrierWithGroupSync", "distance", "dot", "dst", "errorf",
             "EvaluateAttributeAtCentroid", "EvaluateAttributeAtSample", "EvaluateAttributeSnapped", "exp", "exp2",
             "f16tof32", "f32tof16", "faceforward", "firstbithigh", "firstbitlow", "floor", "fma", "fmod", "frac",
             "frexp", "fwidth", "GetRenderTargetSampleCount", "GetRenderTargetSamplePosition", "GroupMemoryBarrier",
             "GroupMemoryBarrierWithGroupSync", "InterlockedAdd", "InterlockedAnd", "InterlockedCompareExchange",
             "InterlockedCompareStore", "InterlockedExchange", "InterlockedMax", "InterlockedMin", "InterlockedOr",
             "InterlockedXor", "isfinite", "isinf", "isnan", "ldexp", "length", "lerp", "lit", "log", "log10", "log2",
             "mad", "max", "min", "modf", "msad4", "mul", "noise", "normalize", "pow", "printf",
             "Process2DQuadTessFactorsAvg", "Process2DQuadTessFactorsMax", "Process2DQuadTessFactorsMin",
             "ProcessIsolineTessFactors", "ProcessQuadTessFactorsAvg", "ProcessQuadTessFactorsMax",
             "ProcessQuadTessFactorsMin", "ProcessTriTessFactorsAvg", "ProcessTriTessFactorsMax",
             "ProcessTriTessFactorsMin", "radians", "rcp", "reflect", "refract", "reversebits", "round", "rsqrt",
             "saturate", "sign", "sin", "sincos", "sinh", "smoothstep", "sqrt", "step", "tan", "tanh", "tex1D",
             "tex1D", "tex1Dbias", "tex1Dgrad", "tex1Dlod", "tex1Dproj", "tex2D", "tex2D", "tex2Dbias", "tex2Dgrad",
             "tex2Dlod", "tex2Dproj", "tex3D", "tex3D", "tex3Dbias", "tex3Dgrad", "tex3Dlod", "tex3Dproj", "texCUBE",
             "texCUBE", "texCUBEbias", "texCUBEgrad", "texCUBElod", "texCUBEproj", "transpose", "trunc"})
      l.identifiers[k] = kBuiltinDeclaration;
    sharedSettings(l);
    return l;
  }();
  return language;
}

// clang-format on

// ---- 2. Rule matchers ---------------------------------------------------------------------------
// Each returns the length of the anchored match at p (end e), or -1. They give the results the
// ECMAScript expressions give (first match in backtracking order), without the recursion per
// character that makes a long string literal overflow the stack in std::regex.

namespace {

// These test plain ASCII ranges, independent of the locale. A byte at 0x80 or above is never a
// letter or digit here, so UTF-8 letters never become part of an identifier or number token.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// ECMAScript '.': anything but a line terminator.
bool isAny(char c) { return c != '\n' && c != '\r'; }

// Leading blanks, '#', optional blanks, then at least one letter or underscore. For example, "  #
// define" gives 10, while "#1" and a lone "#" give -1 because no name follows.
int matchPreprocessor(const char* p, const char* e) {
  const char* q = p;
  while (q < e && isBlank(*q)) ++q;
  if (q == e || *q != '#') return -1;
  ++q;
  while (q < e && isBlank(*q)) ++q;
  const char* w = q;
  while (q < e && (isAlpha(*q) || *q == '_')) ++q;
  return q == w ? -1 : int(q - p);
}

// L?"(\\.|[^"])*" : from a loop position, the depth-first search tries an escape pair, then one
// character, then the closing quote. A quote at a loop position always ends the match, so the
// answer from each position depends only on later ones: worked out right to left, no recursion.
int matchString(const char* p, const char* e) {
  // Worked case: for the text "a\" written in quotes (opening quote, a, backslash, quote, with n =
  // 4), the escape-first pass takes the backslash and the quote as a pair and runs off the end.
  // The table then gives end[3] = 4, end[2] = 4 through the fallback to one character, and end[1]
  // = 4. The result is 4: the backslash counts as a plain character and the quote closes the
  // string.
  const char* q = p;
  // The L prefix is taken only when a quote follows, and it counts in the returned length through
  // q - p.
  if (q < e && *q == 'L' && q + 1 < e && q[1] == '"') ++q;
  if (q == e || *q != '"') return -1;
  // n counts bytes from the opening quote. Loop positions run from 1, just past that quote.
  const int n = int(e - q);
  // The path tried first (escape pairs taken) answers whenever it meets a quote.
  for (int i = 1; i < n;) {
    if (q[i] == '"') return int(q - p) + i + 1;
    // A backslash forms a pair only when the next byte is not a line terminator, since '.' in the
    // expression excludes those. Otherwise the backslash is matched by [^"] as a single character.
    i += (q[i] == '\\' && i + 1 < n && isAny(q[i + 1])) ? 2 : 1;
  }
  // end[i]: match end (offset from q) from loop position i, -1 when none.
  std::vector<int> end(size_t(n) + 2, -1);
  // end has n + 2 entries, so end[i + 1] and end[i + 2] past the last byte read as -1, meaning no
  // match.
  for (int i = n - 1; i >= 1; --i) {
    const char c = q[i];
    if (c == '"') {
      end[i] = i + 1;
    } else {
      int r = -1;
      // The escape pair is the alternative tried first. Only when it leads to no closing quote
      // does the single-character path at i + 1 decide.
      if (c == '\\' && i + 1 < n && isAny(q[i + 1])) r = end[i + 2];
      if (r < 0) r = end[i + 1];
      end[i] = r;
    }
  }
  // A lone opening quote at the end of the buffer (n == 1) leaves end[1] at -1, so the result is
  // -1.
  return end[1] < 0 ? -1 : int(q - p) + end[1];
}

// Two shapes only: a quote, one byte and a quote (length 3), or a quote, a backslash, one byte and
// a quote (length 4).
int matchCharLiteral(const char* p, const char* e) {
  if (p == e || *p != '\'') return -1;
  const int n = int(e - p);
  if (n >= 4 && p[1] == '\\' && p[2] != '\'' && p[3] == '\'') return 4;
  // Reached when the four-byte shape fails. For example, quote, backslash, quote, quote gives 3,
  // matching quote, backslash, quote, just as the expression's optional backslash allows.
  if (n >= 3 && p[1] != '\'' && p[2] == '\'') return 3;
  return -1;
}

// Needs a digit, or a '.' followed by a digit; the exponent and the f suffix are optional. For
// example, "2.5e-3f" gives 7, "1." gives 2 and "1e" gives 1.
int matchFloat(const char* p, const char* e) {
  const char* q = p;
  if (q < e && (*q == '+' || *q == '-')) ++q;
  if (q < e && isDigit(*q)) {
    while (q < e && isDigit(*q)) ++q;
    if (q < e && *q == '.') {
      ++q;
      while (q < e && isDigit(*q)) ++q;
    }
  } else if (q + 1 < e && *q == '.' && isDigit(q[1])) {
    ++q;
    while (q < e && isDigit(*q)) ++q;
  } else {
    return -1;
  }
  // The exponent is consumed only when digits follow it. Otherwise q stays where it was, as the
  // optional group backtracks in the expression.
  if (q < e && (*q == 'e' || *q == 'E')) {
    const char* x = q + 1;
    if (x < e && (*x == '+' || *x == '-')) ++x;
    if (x < e && isDigit(*x)) {
      while (x < e && isDigit(*x)) ++x;
      q = x;
    }
  }
  if (q < e && (*q == 'f' || *q == 'F')) ++q;
  return int(q - p);
}

// The fixed order is an optional u, then up to two l. For example, "10lu" stops after "10l" (3
// bytes), because a u after an l is not taken.
const char* integerSuffix(const char* q, const char* e) {
  if (q < e && (*q == 'u' || *q == 'U')) ++q;
  if (q < e && (*q == 'l' || *q == 'L')) ++q;
  if (q < e && (*q == 'l' || *q == 'L')) ++q;
  return q;
}

// An optional sign, at least one digit, then the suffix. "+" or "-" alone gives -1.
int matchInteger(const char* p, const char* e) {
  const char* q = p;
  if (q < e && (*q == '+' || *q == '-')) ++q;
  const char* d = q;
  while (q < e && isDigit(*q)) ++q;
  if (q == d) return -1;
  return int(integerSuffix(q, e) - p);
}

// A 0 must be followed by at least one octal digit, so "08" and "0" alone give -1.
int matchOctal(const char* p, const char* e) {
  if (p == e || *p != '0') return -1;
  const char* q = p + 1;
  const char* d = q;
  while (q < e && *q >= '0' && *q <= '7') ++q;
  if (q == d) return -1;
  return int(integerSuffix(q, e) - p);
}

int matchHex(const char* p, const char* e) {
  // At least "0x" plus one byte must remain. "0x" with no hex digit after it gives -1.
  if (e - p < 3 || p[0] != '0' || (p[1] != 'x' && p[1] != 'X')) return -1;
  const char* q = p + 2;
  const char* d = q;
  while (q < e && isHex(*q)) ++q;
  if (q == d) return -1;
  return int(integerSuffix(q, e) - p);
}

// Stops at the first byte that is not an ASCII letter, digit or underscore.
int matchIdentifier(const char* p, const char* e) {
  if (p == e || !(isAlpha(*p) || *p == '_')) return -1;
  const char* q = p + 1;
  while (q < e && (isAlpha(*q) || isDigit(*q) || *q == '_')) ++q;
  return int(q - p);
}

// Always a single byte. Bytes outside the set, such as '#', ':' or '@', give -1.
int matchPunctuation(const char* p, const char* e) {
  if (p == e) return -1;
  static const std::string set = "[]{}!%^&*()-+=~|<>?/;,.";
  return set.find(*p) != std::string::npos && *p != 0 ? 1 : -1;
}

using Matcher = int (*)(const char*, const char*);
// Indexed by the position of the rule in sharedTokenRules, both through builtinMatcherFor and
// through TextEditorBuiltinRuleMatch, so the two lists must keep the same order.
const Matcher kMatchers[] = {matchPreprocessor, matchString, matchCharLiteral, matchFloat,      matchInteger,
                             matchOctal,        matchHex,    matchIdentifier,  matchPunctuation};

// The built-in matcher for an expression text, or -1.
int builtinMatcherFor(const std::string& expression) {
  // Compares the full expression text, so an expression differing by even one character goes to
  // std::regex instead.
  static const std::vector<std::pair<std::string, int>> rules = sharedTokenRules();
  for (size_t i = 0; i < rules.size(); ++i)
    if (rules[i].first == expression) return int(i);
  return -1;
}

// Longest span handed to std::regex for rules without a built-in matcher: its matcher recurses
// per character.
constexpr ptrdiff_t kRegexSpan = 2048;

}  // namespace

// A rule number outside 0 to 8 gives -1 instead of indexing past kMatchers.
int TextEditorBuiltinRuleMatch(int rule, const char* begin, const char* end) {
  return rule >= 0 && rule < int(std::size(kMatchers)) ? kMatchers[rule](begin, end) : -1;
}

// Copies the definition and rebuilds rules_ in the same order as tokenRules, which keeps the
// first-match order. A hand matcher replaces any shared expression; every other expression is
// compiled once here.
void TextEditor::SetLanguage(const TextEditorLanguage& language) {
  language_ = language;
  rules_.clear();
  for (const auto& [expression, index] : language_.tokenRules) {
    CompiledRule rule;
    rule.index = index;
    rule.matcher = builtinMatcherFor(expression);
    if (rule.matcher < 0) {
      try {
        // Compiled with the ECMAScript grammar, the one the hand matchers reproduce. An invalid
        // expression throws regex_error, which is caught below.
        rule.regex = std::make_shared<const TextEditorRegex>(
            TextEditorRegex{std::regex(expression, std::regex_constants::ECMAScript | std::regex_constants::optimize)});
        rule.valid = true;
      } catch (const std::regex_error&) {
        rule.valid = false;  // a rule that does not compile never matches
      }
    } else {
      rule.valid = true;
    }
    rules_.push_back(std::move(rule));
  }
  // Every line must be recoloured under the new rules, and the comment scan runs again.
  MarkLinesForColoring(0, -1);
}

// ---- 3. Scan, colouring and glyph colour --------------------------------------------------------

void TextEditor::MarkLinesForColoring(int first, int count) {
  // Widens the pending range and never narrows it. For example, with 20 lines and nothing pending
  // (INT_MAX, 0), Mark(5, 3) gives [5, 8), and a later Mark(0, -1) gives [0, 20).
  const int total = LineCount();
  const int to = count == -1 ? total : std::min(total, first + count);
  colorRangeMin_ = std::min(colorRangeMin_, first);
  colorRangeMax_ = std::max(colorRangeMax_, to);
  // Clamps the start at 0 and keeps the end at or after the start, so a negative first never
  // indexes lines_.
  colorRangeMin_ = std::max(0, colorRangeMin_);
  colorRangeMax_ = std::max(colorRangeMin_, colorRangeMax_);
  checkComments_ = true;
}

void TextEditor::ColorizeStep() {
  if (lines_.empty() || !colorizerEnabled_) return;
  // The comment scan always covers the whole text, and it runs before the token pass, whose
  // identifier lookup reads the preprocessor flag the scan sets.
  if (checkComments_) {
    ScanComments();
    checkComments_ = false;
  }
  if (colorRangeMin_ < colorRangeMax_) {
    // Ten lines per call bound the cost of the rule pass in each frame. With a tokenizer, up to
    // 10000 lines are done per call.
    const int budget = language_.tokenizer ? 10000 : 10;
    const int to = std::min(colorRangeMin_ + budget, colorRangeMax_);
    ColorizeRange(colorRangeMin_, to);
    colorRangeMin_ = to;
    // Once the range is done it resets to (INT_MAX, 0), so the next MarkLinesForColoring sets both
    // ends from its own range. For example, pending [0, 25) takes three calls: [0, 10), [10, 20),
    // then [20, 25).
    if (colorRangeMin_ == colorRangeMax_) {
      colorRangeMin_ = INT_MAX;
      colorRangeMax_ = 0;
    }
  }
}

// Rescans from the first line because a block comment opened anywhere can change the flags of
// every later line.
void TextEditor::ScanComments() {
  const int lineCount = LineCount();
  // The sentinel {lineCount, 0} is greater than every real position, so commentStart <= position
  // is false while no block comment is open.
  const TextEditorPosition none{lineCount, 0};
  TextEditorPosition commentStart = none;
  bool inString = false, inLineComment = false, inPreprocessor = false, onlyBlanks = true, continues = false;
  const std::string& blockStart = language_.commentStart;
  const std::string& blockEnd = language_.commentEnd;
  const std::string& lineStart = language_.singleLineComment;
  auto matchesAt = [](const Line& line, int at, const std::string& text) {
    if (text.empty() || at < 0 || at + int(text.size()) > int(line.size())) return false;
    for (size_t k = 0; k < text.size(); ++k)
      if (line[size_t(at) + k].ch != text[k]) return false;
    return true;
  };
  for (int l = 0; l < lineCount; ++l) {
    Line& line = lines_[size_t(l)];
    // When the previous line ended in a backslash, its line comment and preprocessor state carry
    // over to this line.
    if (!continues) {
      inLineComment = false;
      inPreprocessor = false;
      onlyBlanks = true;
    }
    continues = false;
    const int size = int(line.size());
    for (int i = 0; i < size;) {
      const char c = line[size_t(i)].ch;
      // Blanks and the preprocessor character keep onlyBlanks true, so an indented '#' still
      // starts a preprocessor line.
      if (c != language_.preprocessorChar && !isBlank(c)) onlyBlanks = false;
      if (i == size - 1 && c == '\\') continues = true;
      const int first = i;
      bool inComment = commentStart <= TextEditorPosition{l, i};
      if (inString) {
        // A glyph skipped here (the second of a doubled quote, an escaped one) takes the same
        // flags as the one before it.
        auto mark = [&](int k) {
          line[size_t(k)].multiLineComment = inComment;
          line[size_t(k)].comment = inLineComment;
          line[size_t(k)].preprocessor = inPreprocessor;
        };
        mark(i);
        if (c == '"') {
          // A doubled quote stays inside the string, and both quotes get the same flags.
          if (i + 1 < size && line[size_t(i) + 1].ch == '"') mark(++i);
          else inString = false;
        } else if (c == '\\' && i + 1 < size) {
          mark(++i);
        }
      } else {
        if (onlyBlanks && c == language_.preprocessorChar) inPreprocessor = true;
        if (c == '"') {
          inString = true;
        } else if (!inComment && matchesAt(line, i, lineStart)) {
          // Inside a block comment "//" is comment text, not the start of a line comment.
          inLineComment = true;
        } else if (!inLineComment && matchesAt(line, i, blockStart)) {
          commentStart = {l, i};
        }
        inComment = commentStart <= TextEditorPosition{l, i};
        line[size_t(i)].multiLineComment = inComment;
        line[size_t(i)].comment = inLineComment;
        line[size_t(i)].preprocessor = inPreprocessor;
        if (c != '"' && !blockEnd.empty() && matchesAt(line, i + 1 - int(blockEnd.size()), blockEnd))
          commentStart = none;
      }
      // i == first means no glyph was skipped in the string branch. StepAt then moves over a whole
      // character, clamped to the glyphs left on the line.
      if (i == first) {
        // The rest of a multi-byte character shares its flags.
        const int step = StepAt(line, i);
        // Gives the continuation bytes of a multi-byte character the flags of its lead byte.
        for (int k = i + 1; k < i + step; ++k) {
          line[size_t(k)].multiLineComment = line[size_t(i)].multiLineComment;
          line[size_t(k)].comment = line[size_t(i)].comment;
          line[size_t(k)].preprocessor = line[size_t(i)].preprocessor;
        }
        i += step;
      } else {
        ++i;
      }
    }
  }
}

void TextEditor::ColorizeRange(int from, int to) {
  if (lines_.empty() || from >= to) return;
  to = std::min(to, LineCount());
  std::string buffer;
  for (int l = std::max(0, from); l < to; ++l) {
    Line& line = lines_[size_t(l)];
    if (line.empty()) continue;
    // Copies the glyph bytes into one contiguous buffer that the matchers and std::regex read, and
    // resets every colour to Default.
    buffer.resize(line.size());
    for (size_t j = 0; j < line.size(); ++j) {
      buffer[j] = line[j].ch;
      line[j].colorIndex = TextEditorPaletteDefault;
    }
    const char* const bufferBegin = buffer.data();
    const char* const bufferEnd = bufferBegin + buffer.size();
    const char* first = bufferBegin;
    while (first < bufferEnd) {
      const char* tokenBegin = nullptr;
      const char* tokenEnd = nullptr;
      int index = TextEditorPaletteDefault;
      bool found = false;
      // A language tokenizer gets the first attempt. The rules run only when it reports no match.
      if (language_.tokenizer) found = language_.tokenizer(first, bufferEnd, tokenBegin, tokenEnd, index);
      if (!found) {
        for (const CompiledRule& rule : rules_) {
          if (!rule.valid) continue;
          int length = -1;
          if (rule.matcher >= 0) {
            length = kMatchers[rule.matcher](first, bufferEnd);
          } else {
            std::cmatch results;
            // std::regex sees at most kRegexSpan bytes from first, so a token longer than 2048
            // bytes from an expression rule is cut short.
            const char* spanEnd = bufferEnd - first > kRegexSpan ? first + kRegexSpan : bufferEnd;
            if (std::regex_search(first, spanEnd, results, rule.regex->regex, std::regex_constants::match_continuous))
              length = int(results.length(0));
          }
          if (length > 0) {
            tokenBegin = first;
            tokenEnd = first + length;
            index = rule.index;
            found = true;
            break;
          }
        }
      }
      // Where no rule matches, the byte keeps the Default colour and the search resumes one byte
      // later.
      if (!found) {
        ++first;
        continue;
      }
      const size_t start = size_t(tokenBegin - bufferBegin);
      if (index == TextEditorPaletteIdentifier) {
        std::string id(tokenBegin, tokenEnd);
        // When the language is not case-sensitive, the token is upper-cased before lookup, so only
        // upper-case entries in the sets can match.
        if (!language_.caseSensitive)
          std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        // The preprocessor flag of the token's first glyph decides the lookup. On such a line,
        // only preprocessor identifiers change the colour.
        if (line[start].preprocessor) {
          if (language_.preprocessorIdentifiers.count(id)) index = TextEditorPalettePreprocIdentifier;
        } else if (language_.keywords.count(id)) {
          index = TextEditorPaletteKeyword;
        } else if (language_.identifiers.count(id)) {
          index = TextEditorPaletteKnownIdentifier;
        } else if (language_.preprocessorIdentifiers.count(id)) {
          index = TextEditorPalettePreprocIdentifier;
        }
      }
      // Colours every glyph of the token. The scan then continues from tokenEnd, which the
      // tokenizer may set past first.
      for (size_t j = start; j < size_t(tokenEnd - bufferBegin); ++j) line[j].colorIndex = index;
      first = tokenEnd;
    }
  }
}

// Precedence: a disabled colouriser gives Default, then a line comment, then a block comment, then
// the token's slot, with an index outside the palette falling back to 0.
uint32_t TextEditor::GetGlyphColor(const TextEditorGlyph& glyph) const {
  if (!colorizerEnabled_) return framePalette_.colors[TextEditorPaletteDefault];
  if (glyph.comment) return framePalette_.colors[TextEditorPaletteComment];
  if (glyph.multiLineComment) return framePalette_.colors[TextEditorPaletteMultiLineComment];
  const int index = glyph.colorIndex >= 0 && glyph.colorIndex < TextEditorPaletteCount ? glyph.colorIndex : 0;
  uint32_t color = framePalette_.colors[index];
  if (glyph.preprocessor) {
    const uint32_t pp = framePalette_.colors[TextEditorPalettePreprocessor];
    uint32_t mixed = 0;
    // Averages each of the four channels with the Preprocessor colour, alpha included. For
    // example, Keyword (86, 156, 214, 255) on a preprocessor line becomes (107, 142, 139, 255).
    for (int shift = 0; shift < 32; shift += 8)
      mixed |= ((((color >> shift) & 0xFF) + ((pp >> shift) & 0xFF)) / 2) << shift;
    color = mixed;
  }
  return color;
}

#pragma GCC diagnostic pop
