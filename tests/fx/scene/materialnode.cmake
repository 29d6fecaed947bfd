# The material node: records, announcements, renaming, export requests; its life without "flat".
engine_test(fx_scene_materialnode_test LABEL fx SOURCES materialnode_test.cpp DEPS fx_scene)
engine_test(fx_scene_materialnode_noflat_test LABEL fx SOURCES materialnode_noflat_test.cpp DEPS fx_scene)
