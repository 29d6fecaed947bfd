// Broken variables data: every case is reported, nothing crashes, and what can be read is still
// read. This file is built with AddressSanitizer and UndefinedBehaviorSanitizer (see
// CMakeLists.txt), together with the cvar sources themselves.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "cvar_test_support.h"
#include "engine/graph/cvar.h"
#include "engine/graph/cvar_file.h"

using namespace cvartest;
namespace fs = std::filesystem;

namespace {

// The null entry ends the list, giving three options.
const char* kModes[] = {"off", "low", "high", nullptr};

// The owner's cvars, registered before loading as a component does.
struct Owner {
  // A branch with no parent, so every load here goes into it and not the global tree.
  CvarTreeNode top{"node", nullptr};
  Cvar ok, count, mode, pos;
  Owner() {
    // Registered with a default of 0, so a loaded 0.75 shows that the good entry was read.
    CvarTreeRegisterFloat(&ok, "ok", 0, 0, 1, 2, &top);
    CvarTreeRegisterInt(&count, "count", 5, 2, &top);
    CvarTreeRegisterEnum(&mode, "mode", kModes, 1, 2, &top);
    CvarTreeRegisterFloat3(&pos, "pos", {1, 2, 3}, 2, &top);
  }
};

// A branch whose variables are `bad` followed by a good entry that must still load.
std::string withVariable(const std::string& bad) {
  // The bad entry comes before the good ok entry, so the test shows that reading carries on past a
  // bad variable.
  return R"({"branch_name":"node","open":true,"color":"#000000ff","variables":[)" + bad +
         R"(,{"name":"ok","type":0,"value":{"v":0.75}}]})";
}

std::string withBranchMember(const std::string& member) {
  // Puts the member after branch_name and before a good variables list.
  return R"({"branch_name":"node",)" + member + R"(,"variables":[{"name":"ok","type":0,"value":{"v":0.75}}]})";
}

// Builds depth levels of branches named b around a leaf; the top branch's ok variable comes before
// the children, so it still loads when the nesting is cut off.
std::string nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += R"({"branch_name":"b","children":[)";
    close += "]}";
  }
  return R"({"branch_name":"node","variables":[{"name":"ok","type":0,"value":{"v":0.75}}],"children":[)" + open +
         R"({"branch_name":"leaf"})" + close + "]}";
}

struct BrokenCase {
  const char* what;
  std::string text;
  const char* reported;  // a part of the reported reason
  // When true, the receiving branch stays as registered: no values and no children are loaded.
  bool malformed;        // nothing at all is loaded
};

}  // namespace

TEST(CvarBroken, EveryCaseIsReportedAndTheRestStillLoads) {
  const BrokenCase cases[] = {
      // Not JSON, or not an object.
      {"empty text", "", "not a JSON object", true},
      {"truncated", R"({"branch_name":"node","variables":[)", "parse error", true},
      {"NaN literal", withVariable(R"({"name":"x","type":0,"value":{"v":NaN}})"), "parse error", true},
      {"number beyond double", withVariable(R"({"name":"x","type":0,"value":{"v":1e400}})"), "number overflow", true},
      {"top level array", "[1,2]", "top level is not a JSON object", true},
      {"top level string", "\"node\"", "top level is not a JSON object", true},
      // Branch members.
      {"missing branch_name", R"({"open":true})", "no \"branch_name\" string", false},
      {"branch_name not a string", R"({"branch_name":7})", "no \"branch_name\" string", false},
      {"open not a boolean", withBranchMember(R"("open":"yes")"), "\"open\" is not a boolean", false},
      {"empty colour", withBranchMember(R"("color":"")"), "color \"\" is not # and 8 hex digits", false},
      {"short colour", withBranchMember(R"("color":"#fff")"), "color \"#fff\" is not # and 8 hex digits", false},
      {"colour without #", withBranchMember(R"("color":"ff00ff00f")"), "is not # and 8 hex digits", false},
      {"colour with a bad digit", withBranchMember(R"("color":"#ff00zz00")"), "is not # and 8 hex digits", false},
      {"colour too long", withBranchMember(R"("color":"#ff00ff00ff")"), "is not # and 8 hex digits", false},
      {"colour not a string", withBranchMember(R"("color":4278190335)"), "\"color\" is not a string", false},
      {"variables not an array", R"({"branch_name":"node","variables":{"x":1}})", "\"variables\" is not an array", false},
      {"children not an array", withBranchMember(R"("children":"none")"), "\"children\" is not an array", false},
      {"child not an object", withBranchMember(R"("children":[3])"), "child branch is not an object", false},
      {"child without a name", withBranchMember(R"("children":[{"open":true}])"), "no \"branch_name\" string", false},
      {"nested too deep", nested(300), "nested deeper than", false},
      {"nested far too deep", nested(100000), "nested deeper than", false},
      {"deep arrays", std::string(100000, '[') + std::string(100000, ']'), "top level is not a JSON object", true},
      // Variable members.
      {"variable not an object", withVariable("17"), "a variable is not an object", false},
      {"missing name", withVariable(R"({"type":0,"value":{"v":1}})"), "\"name\" is missing", false},
      {"name not a string", withVariable(R"({"name":5,"type":0,"value":{"v":1}})"), "\"name\" is not a string", false},
      {"missing type", withVariable(R"({"name":"x","value":{"v":1}})"), "\"type\" is missing", false},
      {"type not a number", withVariable(R"({"name":"x","type":"float","value":{"v":1}})"), "\"type\" is not a number", false},
      {"unknown type", withVariable(R"({"name":"x","type":3,"value":{"v":1}})"), "unknown type 3", false},
      {"huge type", withVariable(R"({"name":"x","type":1e300,"value":{"v":1}})"), "unknown type -2147483648", false},
      {"graph_exposed not a boolean", withVariable(R"({"name":"x","type":0,"graph_exposed":1,"value":{"v":1}})"), "\"graph_exposed\" is not a boolean", false},
      {"negative uuid", withVariable(R"({"name":"x","type":0,"uuid":-4,"value":{"v":1}})"), "\"uuid\" is not an unsigned integer", false},
      {"uuid as text", withVariable(R"({"name":"x","type":0,"uuid":"12","value":{"v":1}})"), "\"uuid\" is not an unsigned integer", false},
      {"fractional uuid", withVariable(R"({"name":"x","type":0,"uuid":1.5,"value":{"v":1}})"), "\"uuid\" is not an unsigned integer", false},
      {"missing value", withVariable(R"({"name":"x","type":0})"), "\"value\" is missing", false},
      {"value not an object", withVariable(R"({"name":"x","type":0,"value":1})"), "\"value\" is not an object", false},
      {"missing v", withVariable(R"({"name":"x","type":0,"value":{}})"), "\"v\" is missing", false},
      {"v as text NaN", withVariable(R"({"name":"x","type":0,"value":{"v":"NaN"}})"), "\"v\" is not a number", false},
      {"v null", withVariable(R"({"name":"x","type":9,"value":{"v":null}})"), "\"v\" is not a number", false},
      {"float beyond float", withVariable(R"({"name":"x","type":0,"value":{"v":1e39}})"), "does not fit a float", false},
      {"negative float beyond float", withVariable(R"({"name":"x","type":0,"value":{"v":-3.5e38}})"), "does not fit a float", false},
      {"int beyond int", withVariable(R"({"name":"count","type":1,"value":{"v":-3e9}})"), "outside the int range", false},
      {"int beyond int64", withVariable(R"({"name":"count","type":1,"value":{"v":18446744073709551616}})"), "outside the int range", false},
      {"enum beyond its options", withVariable(R"({"name":"mode","type":6,"value":{"v":3}})"), "outside its 3 options; read as 2", false},
      {"negative enum", withVariable(R"({"name":"mode","type":6,"value":{"v":-1}})"), "outside its 3 options; read as 0", false},
      {"enum stored as an int", withVariable(R"({"name":"mode","type":1,"value":{"v":9}})"), "outside its 3 options; read as 2", false},
      {"enum stored as a float", withVariable(R"({"name":"mode","type":0,"value":{"v":-4.5}})"), "outside its 3 options; read as 0", false},
      {"enum stored as a colour", withVariable(R"({"name":"mode","type":4,"value":{"r":1e9,"g":0,"b":0,"a":0}})"), "outside its 3 options; read as 2", false},
      {"enum beyond int", withVariable(R"({"name":"mode","type":6,"value":{"v":1e10}})"), "outside the int range", false},
      {"colour value missing a", withVariable(R"({"name":"x","type":4,"value":{"r":1,"g":1,"b":1}})"), "\"a\" is missing", false},
      {"float3 missing x", withVariable(R"({"name":"pos","type":5,"value":{"y":1,"z":1}})"), "\"x\" is missing", false},
      {"float3 x as text", withVariable(R"({"name":"pos","type":5,"value":{"x":"1","y":1,"z":1}})"), "\"x\" is not a number", false},
      {"float2 missing y", withVariable(R"({"name":"x","type":11,"value":{"x":1}})"), "\"y\" is missing", false},
      {"curve keys not an array", withVariable(R"({"name":"x","type":7,"value":{"interpolation":1,"keys":{}}})"), "\"keys\" is not an array", false},
      {"curve key not an object", withVariable(R"({"name":"x","type":7,"value":{"interpolation":1,"keys":[[0,1]]}})"), "element of \"keys\" is not an object", false},
      {"curve key missing y", withVariable(R"({"name":"x","type":7,"value":{"interpolation":1,"keys":[{"x":0}]}})"), "\"y\" is missing", false},
      {"curve missing interpolation", withVariable(R"({"name":"x","type":7,"value":{"keys":[]}})"), "\"interpolation\" is missing", false},
      {"material name not a string", withVariable(R"({"name":"x","type":8,"value":{"material_name":null}})"), "\"material_name\" is not a string", false},
      {"resource missing its type", withVariable(R"({"name":"x","type":10,"value":{"resource_name":"a"}})"), "\"resource_type\" is missing", false},
      {"texture not an object", withVariable(R"({"name":"x","type":10,"value":{"resource_name":"a","resource_type":15,"texture":[]}})"), "\"texture\" is not an object", false},
      {"texture missing clip", withVariable(R"({"name":"x","type":10,"value":{"resource_name":"a","resource_type":15,"texture":{"remap_from":0,"remap_to":1}}})"), "\"clip_01\" is missing", false},
      {"text missing", withVariable(R"({"name":"x","type":12,"value":{"txt":"a"}})"), "\"text\" is missing", false},
  };
  for (const BrokenCase& tc : cases) {
    SCOPED_TRACE(tc.what);
    // A fresh capture for each case, so log.has sees only this case's lines.
    LogCapture log;
    // A fresh owner for each case, so values loaded by one case cannot satisfy the next.
    Owner owner;
    CvarLoadReport report;
    // The receiving branch is returned even when the text is malformed.
    EXPECT_EQ(CvarTreeLoadFromString(tc.text, 2, &owner.top, &report, "case.json"), &owner.top);
    EXPECT_EQ(report.malformed, tc.malformed);
    ASSERT_FALSE(report.problems.empty());
    bool found = false;
    // A case may yield more than one problem; any one line holding the expected fragment is
    // enough.
    for (const std::string& p : report.problems) found |= p.find(tc.reported) != std::string::npos;
    EXPECT_TRUE(found) << report.problems[0];
    // Malformed text is reported by CvarTreeLoadFromString and a bad member by CvarTreeLoadNode,
    // each with its own prefix.
    EXPECT_TRUE(log.has(tc.malformed ? "\x1b[31m[CvarTreeLoadFromString : " : "\x1b[33m[CvarTreeLoadNode : "))
        << log.text();
    EXPECT_TRUE(log.has("<case.json>")) << "every report names its source";
    // Loading child branches leaves the receiving branch current.
    EXPECT_TRUE(cvarTreeCurrent == &cvarTreeRoot || cvarTreeCurrent == &owner.top);
    if (tc.malformed) {
      // Nothing was loaded: ok keeps its default of 0, and the branch holds just the four
      // registered cvars with no children.
      EXPECT_EQ(owner.ok.value[0], 0.0f);
      EXPECT_EQ(owner.top.cvars.size(), 4u);
      EXPECT_TRUE(owner.top.children.empty());
    } else if (tc.text.find("\"ok\"") != std::string::npos) {
      EXPECT_EQ(owner.ok.value[0], 0.75f) << "the readable entries are still loaded";
    }
    // Whatever was kept can be written again.
    EXPECT_FALSE(CvarTreeToString(&owner.top).empty());
  }
}

TEST(CvarBroken, RepairedValuesAreWhatTheReportSays) {
  Owner owner;
  CvarLoadReport report;
  CvarTreeLoadFromString(withVariable(R"({"name":"count","type":1,"value":{"v":5e9}},)"
                                      R"({"name":"mode","type":6,"value":{"v":7}},)"
                                      R"({"name":"pos","type":5,"value":{"x":"bad","y":0,"z":0}})"),
                         2, &owner.top, &report);
  // One problem for each of the three bad entries; the ok entry added by withVariable is fine.
  EXPECT_EQ(report.problems.size(), 3u);
  // A value outside the int range is stored as INT_MIN.
  EXPECT_EQ(owner.count.value[0], (float)INT_MIN);
  // 7 is past the last of three options, so it clamps to 2.
  EXPECT_EQ(owner.mode.value[0], 2.0f);
  EXPECT_EQ(owner.pos.value[0], 1.0f) << "a skipped entry leaves the cvar as it was";
  EXPECT_EQ(owner.ok.value[0], 0.75f);

  CvarTreeNode colour("node", nullptr);
  CvarTreeLoadFromString(R"({"branch_name":"node","color":"#zz"})", 2, &colour, &report);
  // A malformed colour sets all four components to 0.
  for (float c : colour.color) EXPECT_EQ(c, 0.0f) << "a bad colour reads as #00000000";
  CvarTreeLoadFromString(R"({"branch_name":"node","color":"#FF8000C0"})", 2, &colour, &report);
  EXPECT_EQ(colour.color[0], 1.0f);
  // Upper-case hex is accepted: 0x80 gives 128/255 and 0xC0 gives 192/255.
  EXPECT_EQ(colour.color[1], 128.0f / 255.0f);
  EXPECT_EQ(colour.color[3], 192.0f / 255.0f);
}

// A file that fails to load is reported with its path and moved aside before a save replaces it.
TEST(CvarBroken, BrokenFileIsMovedAsideBeforeSaving) {
  // Starts from an empty global tree, since CvarTreeLoad and the saves here use it.
  resetGlobalTree();
  AssetBase base;
  struct FileCase {
    const char* what;
    std::string bytes;
    // Text that is an object but has bad members loads and answers true, yet still reports
    // problems.
    bool loads;  // CvarTreeLoad answers true: the text was an object
  };
  const FileCase cases[] = {
      {"not JSON", "{\"branch_name\": \"\", \"variables\": [", false},
      {"wrong types", R"({"branch_name":"","variables":[{"name":7,"type":0,"value":{"v":1}}]})", true},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), false},
  };
  int n = 0;
  for (const FileCase& tc : cases) {
    SCOPED_TRACE(tc.what);
    LogCapture log;
    // Each case gets its own folder, so the count of moved files below sees only this case.
    std::string rel = "projects/p" + std::to_string(n++) + "/variables.json";
    fs::path file = base.dir.path / rel;
    testpaths::write_file(file, tc.bytes);
    CvarLoadReport report;
    EXPECT_EQ(CvarTreeLoad(rel, &report), tc.loads);
    EXPECT_FALSE(report.ok());
    // The report names the full path under the asset base.
    EXPECT_TRUE(log.has("<" + file.string() + ">: ")) << log.text();

    // The first save after a failed load renames the old file with a .broken- suffix before
    // writing the new one.
    ASSERT_TRUE(CvarTreeSave(&cvarTreeRoot, rel));
    EXPECT_TRUE(log.has("\"Moved <" + file.string() + ">, which failed to load, aside to <" + file.string() +
                        ".broken-"));
    int broken = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      std::string name = entry.path().filename().string();
      if (name.rfind("variables.json.broken-", 0) == 0) {
        ++broken;
        // The file moved aside holds the original bytes unchanged.
        EXPECT_EQ(testpaths::read_file(entry.path()), tc.bytes);
      }
    }
    EXPECT_EQ(broken, 1);
    EXPECT_EQ(testpaths::read_file(file), CvarTreeToString(&cvarTreeRoot));

    // Once moved aside, the next save simply replaces the new file.
    ASSERT_TRUE(CvarTreeSave(&cvarTreeRoot, rel));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) (void)entry, ++files;
    // The new variables.json and the one moved copy: the second save moved nothing more.
    EXPECT_EQ(files, 2);
    // Clears the global tree so the next case's load starts from nothing.
    resetGlobalTree();
  }
}
