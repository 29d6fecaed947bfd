// The "Resource Manager" tab through the editor's frame on lavapipe: dropped files by kind, drops
// waiting while the panel is collapsed, re-pointing variables, "Replace..." and its path prompt,
// "Open In Explorer" through xdg-open, and the image list's size lines and previews.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/ui_shell_fixture.h"
#include "editor/windows/resource_manager_window.h"
#include "engine/api/grd_texture.h"
#include "engine/core/data.h"
#include "engine/graph/component.h"
#include "engine/graph/cvar.h"
#include "engine/graph/project.h"
#include "engine/graph/resource.h"
#include "engine/scene/geometry.h"
#include "engine/scene/resource_records.h"
#include "engine/shaders/shader_compile.h"
#include "support/gpu/draw_fixture.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;

// A component with resource variables; it records what it is told and, when asked, takes a
// replacement itself.
class ResourceUser : public EngineComponent {
 public:
  explicit ResourceUser(const std::string& name_, bool takesReplacement_ = false)
      : EngineComponent(66, name_), tree(name_, nullptr), takesReplacement(takesReplacement_) {
    tree.owner = this;
  }
  CvarTreeNode* GetCvarTree() override { return &tree; }
  void InputConnected(int) override {}
  void InputDisconnected(int) override {}
  void VariableChanged(Cvar* v) override { changed.push_back(v); }
  bool VariableResourceReplaced(Cvar* v, Resource*, Resource*) override {
    replaced.push_back(v);
    return takesReplacement;
  }
  Cvar* add(const std::string& name, const std::string& resource) {
    auto* cvar = new Cvar;
    cvar->name = name;
    cvar->type = CvarTypeResource;
    cvar->text = resource;
    owned.emplace_back(cvar);
    tree.cvars.push_back(cvar);
    return cvar;
  }

  CvarTreeNode tree;
  bool takesReplacement;
  std::vector<std::unique_ptr<Cvar>> owned;
  std::vector<Cvar*> changed, replaced;
};

// A Radiance HDR file of flat (not run-length) RGBE pixels.
void writeFlatHdr(const fs::path& path, uint32_t w, uint32_t h) {
  std::string out = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
  for (uint32_t i = 0; i < w * h; ++i) out += {char(200), char(100), char(50), char(128)};
  testpaths::write_file(path, out);
}

class ResourceManagerTest : public EditorShellTest {
 protected:
  void SetUp() override {
    EditorShellTest::SetUp();
    std::string error;
    ASSERT_TRUE(gpu_fixture_device(&error)) << error;
    shaderResetCacheFolder();
    // The mip generator and the cube filter read the engine's own shaders below the assets folder.
    const fs::path source = testpaths::data_dir() / "../../assets/shaders";
    for (const char* file : {"ffx/SPDIntegrationLinearSampler.glsl", "blurcube.comp"})
      testpaths::write_file(assets.path / "shaders" / file, testpaths::read_file(source / file));
    uiState().droppedFiles.clear();
    // A display large enough for the left column's panel to hold an image row's four buttons.
    ImGui::GetIO().DisplaySize = ImVec2(3200, 1400);
  }
  void TearDown() override {
    gpu_finish();
    resmgrReapOpeners(true);
    resmgrReplacePromptCancel();
    uiState().droppedFiles.clear();
    if (currentComponents) currentComponents->clear();
    // Every record made here, listed or removed from the map, with its textures.
    for (auto& [name, record] : project->resources->resources) made.push_back(record);
    std::sort(made.begin(), made.end());
    made.erase(std::unique(made.begin(), made.end()), made.end());
    for (Resource* record : made) {
      if (auto* t = dynamic_cast<TextureResource*>(record)) textures.push_back(t->texture);
      if (auto* e = dynamic_cast<EnvMapResource*>(record)) textures.insert(textures.end(), {e->cubeMap, e->thumbnail});
      if (auto* o = dynamic_cast<ObjectResource*>(record); o && o->object) {
        GeometryDestroy(o->object->geometry);
        delete o->object;
      }
      delete record;
    }
    project->resources->resources.clear();
    std::sort(textures.begin(), textures.end());
    textures.erase(std::unique(textures.begin(), textures.end()), textures.end());
    for (TextureDesc* t : textures) txtRelease(t);
    shaderResetCacheFolder();
    EditorShellTest::TearDown();
  }

  void frame() { ui.step(uiFrame); }
  // Frames until the panel is placed, with the tab "Resource Manager" chosen (other tabs may
  // share its line).
  void showTab() {
    frame();
    frame();
    const HarnessText* tab = ui.find("Resource Manager", "ResourcesPanel");
    ASSERT_NE(tab, nullptr) << ui.dump();
    const std::string before = tab->text.substr(0, tab->text.find("Resource Manager"));
    ui.click(tab->x + ImGui::CalcTextSize(before.c_str()).x + 8, tab->y + 4);
    frame();
    frame();
  }
  // Clicks a button of the image row's line "Del", "Reload", "Open In Explorer", "Replace...".
  void clickImageButton(const std::string& label) {
    const HarnessText* line = ui.find("Reload");
    ASSERT_NE(line, nullptr) << ui.dump();
    const ImGuiStyle& style = ImGui::GetStyle();
    float x = line->x - style.FramePadding.x;
    for (const char* l : {"Del", "Reload", "Open In Explorer", "Replace..."}) {
      if (label == l) break;
      x += ImGui::CalcTextSize(l).x + 2 * style.FramePadding.x + style.ItemSpacing.x;
    }
    ui.click(x + style.FramePadding.x + 2, line->y + 4);
    frame();
    frame();
  }
  // Clicks the start of the first text that begins with `start` and holds `part`.
  void clickTextStarting(const std::string& start, const std::string& part) {
    const HarnessText* at = nullptr;
    for (const HarnessText& t : ui.texts())
      if (!at && t.text.rfind(start, 0) == 0 && t.text.find(part) != std::string::npos) at = &t;
    ASSERT_NE(at, nullptr) << start << " not drawn in:\n" << ui.dump();
    ui.click(at->x + 2, at->y + 4);
    frame();
    frame();
  }
  // The textured rectangles the panel drew last frame (the font's excluded).
  int previewsDrawn() const {
    int count = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    const ImTextureID font = ImGui::GetIO().Fonts->TexID;
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList* list = data->CmdLists[l];
      if (!list->_OwnerName || std::string(list->_OwnerName).rfind("ResourcesPanel", 0) != 0) continue;
      for (const ImDrawCmd& cmd : list->CmdBuffer)
        if (cmd.TextureId && cmd.TextureId != font && cmd.ElemCount == 6) ++count;
    }
    return count;
  }
  void writeImage(const std::string& relative, uint32_t w, uint32_t h) {
    fs::create_directories((assets.path / relative).parent_path());
    std::vector<uint8_t> rgba(size_t(w) * h * 4, 200);
    ASSERT_TRUE(writePng((assets.path / relative).string(), rgba, w, h));
  }
  template <class T>
  T* record(const std::string& name) {
    auto it = currentResources->resources.find(name);
    return it == currentResources->resources.end() ? nullptr : dynamic_cast<T*>(it->second);
  }
  std::string full(const std::string& relative) const { return (assets.path / relative).string(); }

  std::vector<Resource*> made;
  std::vector<TextureDesc*> textures;
};

TEST_F(ResourceManagerTest, DroppedFilesBecomeResourcesByKind) {
  writeImage("textures/a.png", 4, 2);
  fs::create_directories(assets.path / "sub");
  testpaths::write_file(assets.path / "sub/scene.gltf", "{ not even json");
  writeFlatHdr(assets.path / "x.hdr", 16, 8);
  testpaths::write_file(assets.path / "notes.txt", "neither a mesh nor anything else");
  showTab();
  uiState().droppedFiles = {full("textures/a.png"), full("sub/scene.gltf"), full("x.hdr"), full("notes.txt")};
  frame();
  EXPECT_TRUE(uiState().droppedFiles.empty());

  auto* texture = record<TextureResource>("textures/a.png");
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->path, "textures/a.png");
  ASSERT_NE(texture->texture, nullptr);
  EXPECT_EQ(texture->texture->width, 4u);
  EXPECT_EQ(texture->texture->height, 2u);
  EXPECT_EQ(texture->texture->mips, 3u);

  auto* scene = record<SceneUriResource>("scene.gltf");
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->path, "sub/scene.gltf");
  EXPECT_FALSE(scene->loadOnStartup);

  auto* envMap = record<EnvMapResource>("x.hdr");
  ASSERT_NE(envMap, nullptr);
  EXPECT_EQ(envMap->path, "x.hdr");
  ASSERT_NE(envMap->cubeMap, nullptr);
  EXPECT_EQ(envMap->cubeMap->kind, TEXTURE_CUBE);
  ASSERT_NE(envMap->thumbnail, nullptr);
  EXPECT_EQ(envMap->thumbnail->width, 64u);
  EXPECT_EQ(envMap->thumbnail->height, 32u);
  EXPECT_EQ(envMap->thumbnail->name, "x.hdr Thumbnail");

  // Nothing for the unreadable file, and no resources file written for it; the scene was only
  // listed (nothing of it was loaded).
  EXPECT_EQ(currentResources->resources.size(), 3u);
  EXPECT_FALSE(fs::exists(assets.path / "projects/test/resources.json"));

  frame();
  EXPECT_TRUE(ui.shows("[rgba8][4 x 2]textures/a.png")) << ui.dump();
  EXPECT_NE(ui.find("sub/scene.gltf"), nullptr) << ui.dump();
  EXPECT_NE(ui.find("x.hdr"), nullptr) << ui.dump();
  EXPECT_EQ(previewsDrawn(), 3);  // the thumbnail, and the image twice
}

// A mesh file is any other kind: listed under its file name, and the project's resources file is
// written at once.
TEST_F(ResourceManagerTest, ADroppedMeshIsListedAndTheResourcesFileWritten) {
  fs::create_directories(assets.path / "models");
  testpaths::write_file(assets.path / "models/tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  showTab();
  uiState().droppedFiles = {full("models/tri.obj")};
  frame();
  auto* mesh = record<ObjectResource>("tri.obj");
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->path, "models/tri.obj");
  ASSERT_NE(mesh->object, nullptr);
  const std::string file = testpaths::read_file(assets.path / "projects/test/resources.json");
  EXPECT_NE(file.find("\"models/tri.obj\""), std::string::npos) << file;

  clickTextStarting("Objects", "Objects");
  frame();  // the table fits its fixed column to the rows it has seen
  const HarnessText* row = ui.find("tri.obj");
  ASSERT_NE(row, nullptr) << ui.dump();
  // Name, faces, vertices, surfaces and the button, cell by cell.
  std::string cells;
  for (const HarnessText& t : ui.texts())
    if (t.window == row->window && std::abs(t.y - row->y) < 4) cells += "|" + t.text;
  EXPECT_EQ(cells, "|tri.obj|1|3|1|Del") << ui.dump();
}

TEST_F(ResourceManagerTest, DroppedNamesAlreadyTakenAreRefusedAndTheHoldersKept) {
  writeImage("textures/a.png", 4, 2);
  for (const char* folder : {"sub", "other", "models"}) fs::create_directories(assets.path / folder);
  testpaths::write_file(assets.path / "sub/scene.gltf", "{}");
  testpaths::write_file(assets.path / "other/scene.gltf", "{}");
  testpaths::write_file(assets.path / "models/box.lwo", "LWO2 but not really");
  auto* box = new ObjectResource("box.lwo");
  box->path = "box.lwo";
  ASSERT_TRUE(resInsert(currentResources, box));
  ASSERT_TRUE(resmgrAddDroppedFile(full("textures/a.png")));
  ASSERT_TRUE(resmgrAddDroppedFile(full("sub/scene.gltf")));
  const std::map<std::string, Resource*> before = currentResources->resources;

  struct Case {
    const char* dropped;
    const char* name;
  } cases[] = {{"textures/a.png", "textures/a.png"}, {"other/scene.gltf", "scene.gltf"}, {"models/box.lwo", "box.lwo"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropped);
    LogCapture log;
    EXPECT_FALSE(resmgrAddDroppedFile(full(c.dropped)));
    EXPECT_TRUE(log.has("a resource named <" + std::string(c.name) + "> exists already")) << log.text();
    EXPECT_EQ(currentResources->resources, before);
  }
  EXPECT_EQ(record<SceneUriResource>("scene.gltf")->path, "sub/scene.gltf");
  EXPECT_FALSE(fs::exists(assets.path / "projects/test/resources.json"));
}

// A dropped FIFO, device or folder is refused with its path and the reason before anything
// opens it (a FIFO would hold the editor in its first read): no record, no resources file.
TEST_F(ResourceManagerTest, DroppedThingsThatAreNotRegularFilesAreRefused) {
  fs::create_directories(assets.path / "in");
  ASSERT_EQ(mkfifo((assets.path / "in/fifo.gltf").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((assets.path / "in/fifo.png").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((assets.path / "in/fifo.lwo").c_str(), 0600), 0);
  fs::create_directories(assets.path / "in/folder.gltf");
  struct Case {
    std::string dropped;
    const char* reason;
  } cases[] = {{full("in/fifo.gltf"), "not a regular file"},
               {full("in/fifo.png"), "not a regular file"},
               {full("in/fifo.lwo"), "not a regular file"},
               {full("in/folder.gltf"), "Is a directory"},
               {"/dev/zero", "not a regular file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropped);
    LogCapture log;
    EXPECT_FALSE(resmgrAddDroppedFile(c.dropped));
    EXPECT_TRUE(log.has("Dropped file <" + c.dropped + "> not added: " + c.reason)) << log.text();
  }
  EXPECT_TRUE(currentResources->resources.empty());
  EXPECT_FALSE(fs::exists(assets.path / "projects/test/resources.json"));
}

TEST_F(ResourceManagerTest, DropsWaitWhileThePanelIsCollapsed) {
  writeImage("textures/a.png", 4, 2);
  showTab();
  ui.step([] {
    uiFrame();
    ImGui::SetWindowCollapsed("ResourcesPanel", true);
  });
  uiState().droppedFiles = {full("textures/a.png")};
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(uiState().droppedFiles.size(), 1u);
  EXPECT_TRUE(currentResources->resources.empty());

  ui.step([] {
    uiFrame();
    ImGui::SetWindowCollapsed("ResourcesPanel", false);
  });
  frame();
  EXPECT_TRUE(uiState().droppedFiles.empty());
  EXPECT_NE(record<TextureResource>("textures/a.png"), nullptr);
}

TEST_F(ResourceManagerTest, ReplacingRepointsEveryVariableNamingTheOldResource) {
  TextureResource oldImage("old.png"), newImage("new.png");
  ResourceUser material("material"), selfish("selfish", true);
  Cvar* albedo = material.add("albedo", "old.png");
  Cvar* normal = material.add("normal", "old.png");
  Cvar* other = material.add("roughness", "rough.png");
  Cvar* kept = selfish.add("image", "old.png");
  currentComponents->assign({&material, &selfish});

  LogCapture log;
  replace_resource_in_components(&oldImage, &newImage);
  EXPECT_EQ(albedo->text, "new.png");
  EXPECT_EQ(normal->text, "new.png");
  EXPECT_EQ(other->text, "rough.png");
  EXPECT_EQ(material.changed, (std::vector<Cvar*>{albedo, normal}));
  // A component that takes the replacement itself keeps its own text and is not told twice.
  EXPECT_EQ(kept->text, "old.png");
  EXPECT_EQ(selfish.replaced, (std::vector<Cvar*>{kept}));
  EXPECT_TRUE(selfish.changed.empty());
  const std::string text = log.text();
  EXPECT_EQ(log.count("Replacing resource in <material> : <albedo>"), 1) << text;
  EXPECT_EQ(log.count("Replacing resource in <material> : <normal>"), 1) << text;
  EXPECT_EQ(log.count("Replacing resource in <"), 3) << text;
}

TEST_F(ResourceManagerTest, ReplaceWithTheSameFileReloadsAndKeepsTheResource) {
  writeImage("textures/a.png", 4, 2);
  writeImage("textures/b.png", 2, 2);
  ResourceUser material("material");
  Cvar* albedo = material.add("albedo", "textures/a.png");
  currentComponents->assign({&material});
  showTab();
  uiState().droppedFiles = {full("textures/a.png")};
  frame();
  frame();
  auto* image = record<TextureResource>("textures/a.png");
  ASSERT_NE(image, nullptr);
  TextureDesc* first = image->texture;
  textures.push_back(first);

  // The file changed on disk; "Replace..." offers the same path and the user confirms it.
  writeImage("textures/a.png", 8, 4);
  clickImageButton("Replace...");
  ASSERT_TRUE(resmgrReplacePrompt().open) << ui.dump();
  EXPECT_EQ(resmgrReplacePrompt().path, "textures/a.png");
  frame();  // the prompt shows from the frame after it opened
  clickTextStarting("Replace", "Cancel");
  EXPECT_FALSE(resmgrReplacePrompt().open) << resmgrReplacePrompt().message;
  EXPECT_EQ(record<TextureResource>("textures/a.png"), image);
  ASSERT_NE(image->texture, first);
  EXPECT_EQ(image->texture->width, 8u);
  EXPECT_EQ(image->path, "textures/a.png");
  EXPECT_EQ(albedo->text, "textures/a.png");
  frame();
  EXPECT_TRUE(ui.shows("[rgba8][8 x 4]textures/a.png")) << ui.dump();

  // Another file: a new resource, the variable re-pointed, the old one out of the map.
  made.push_back(image);
  EXPECT_EQ(resmgrReplaceTexture(image, "textures/b.png"), ResmgrReplaceResult::Replaced);
  EXPECT_EQ(record<TextureResource>("textures/a.png"), nullptr);
  ASSERT_NE(record<TextureResource>("textures/b.png"), nullptr);
  EXPECT_EQ(albedo->text, "textures/b.png");
  // And onto a name another resource holds: refused, nothing moves.
  auto* b = record<TextureResource>("textures/b.png");
  made.push_back(b);
  TextureResource* c = add_texture_resource(currentResources, "textures/c.png", nullptr);
  c->path = "textures/c.png";
  EXPECT_EQ(resmgrReplaceTexture(c, "textures/b.png"), ResmgrReplaceResult::NameTaken);
  EXPECT_EQ(record<TextureResource>("textures/c.png"), c);
  EXPECT_EQ(record<TextureResource>("textures/b.png"), b);
}

TEST_F(ResourceManagerTest, ThePromptStaysInsideTheAssetsFolder) {
  writeImage("textures/a.png", 4, 2);
  fs::create_directories(assets.path / "textures/more");
  testpaths::write_file(assets.path / "textures/readme.txt", "x");
  ASSERT_TRUE(resmgrAddDroppedFile(full("textures/a.png")));
  auto* image = record<TextureResource>("textures/a.png");
  TextureDesc* texture = image->texture;

  struct Case {
    const char* path;
    const char* message;  // part of the refusal
  } cases[] = {{"../x.png", "leaves the assets folder"},
               {"/x.png", "is an absolute path"},
               {"", "Type a file name"},
               {"textures/", "names a folder"},
               {"textures/missing.png", "does not exist"},
               {"textures/readme.txt", "could not be loaded as a PNG image"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    resmgrReplacePromptOpen(image);
    resmgrReplacePrompt().path = c.path;
    EXPECT_FALSE(resmgrReplacePromptSubmit());
    EXPECT_TRUE(resmgrReplacePrompt().open);
    EXPECT_NE(resmgrReplacePrompt().message.find(c.message), std::string::npos) << resmgrReplacePrompt().message;
    EXPECT_EQ(record<TextureResource>("textures/a.png"), image);
    EXPECT_EQ(image->texture, texture);
  }

  struct Listing {
    const char* path;
    std::vector<std::string> entries;
  } listings[] = {
      {"textures/a.png", {"more/", "a.png"}}, {"textures/more/", {}}, {"../", {}}, {"/", {}}, {"nowhere/x.png", {}}};
  for (const Listing& l : listings) EXPECT_EQ(resmgrPromptListing(l.path), l.entries) << l.path;
}

TEST_F(ResourceManagerTest, OpenInExplorerHandsTheFolderToXdgOpenAsOneArgument) {
  struct Case {
    const char* full;
    const char* folder;
  } cases[] = {{"/abs/x/a.png", "/abs/x/"}, {"rel/x/a.png", "./rel/x/"}, {"-rf/a.png", "./-rf/"}, {"a.png", "./"}};
  for (const Case& c : cases) EXPECT_EQ(resmgrFolderToOpen(c.full), c.folder) << c.full;

  // A fake xdg-open that writes its argument count and first argument down.
  testpaths::TempDir bin;
  const fs::path out = bin.path / "args.txt";
  testpaths::write_file(bin.path / "xdg-open", "#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > '" + out.string() + "'\n");
  fs::permissions(bin.path / "xdg-open", fs::perms::owner_all);
  // PATH comes back however the test ends.
  struct SavedPath {
    std::string value = std::getenv("PATH") ? std::getenv("PATH") : "";
    ~SavedPath() { setenv("PATH", value.c_str(), 1); }
  } savedPath;
  setenv("PATH", (bin.str() + ":" + savedPath.value).c_str(), 1);

  const std::string odd = "odd;dir $(touch pwned)/a.png";
  writeImage(odd, 2, 2);
  ASSERT_TRUE(resmgrAddDroppedFile(full(odd)));
  showTab();
  clickImageButton("Open In Explorer");
  resmgrReapOpeners(true);
  EXPECT_EQ(testpaths::read_file(out), "1\n" + assets.str() + "odd;dir $(touch pwned)/");
  EXPECT_FALSE(fs::exists(work.path / "pwned"));
  EXPECT_FALSE(fs::exists(assets.path / "pwned"));

  // Without xdg-open: a log line, nothing started.
  testpaths::TempDir empty;
  setenv("PATH", empty.str().c_str(), 1);
  {
    LogCapture log;
    EXPECT_FALSE(resmgrOpenFolder("./textures/"));
    EXPECT_TRUE(log.has("Cannot open <./textures/>: xdg-open was not found")) << log.text();
  }
}

TEST_F(ResourceManagerTest, IntegerImagesShowTheirSizeLineWithoutPreview) {
  struct Case {
    int type;
    const char* line;
    bool integer;
  } cases[] = {{IMAGE_TYPE_R8UI, "[r8ui][4 x 2]image", true},
               {IMAGE_TYPE_RGBA16UI, "[rgba16ui][4 x 2]image", true},
               {IMAGE_TYPE_RGBA8, "[rgba8][4 x 2]image", false}};
  showTab();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TextureDesc* texture = txtCreate("image", TEXTURE_2D, 4, 2, c.type);
    textures.push_back(texture);
    currentResources->resources.clear();
    made.push_back(add_texture_resource(currentResources, "image", texture));
    frame();
    frame();
    // The size line, and on the same line (one text, cut by the panel's edge) the note.
    const HarnessText* line = ui.find(c.line);
    ASSERT_NE(line, nullptr) << ui.dump();
    EXPECT_EQ(line->text.find("[Integer Image Format: No") != std::string::npos, c.integer) << ui.dump();
    EXPECT_EQ(previewsDrawn(), c.integer ? 0 : 2);
  }
  // Without a texture.
  currentResources->resources.clear();
  made.push_back(add_texture_resource(currentResources, "empty", nullptr));
  frame();
  EXPECT_TRUE(ui.shows("[No Texture Attached]empty")) << ui.dump();
}

}  // namespace
