#pragma once
// Test-only members of the emitter and modifier family, written against the lifecycle
// program's names: an emitter that places every particle it emits at one point, a modifier that
// maps x to x * scale + offset, one that kills, and one that reads the ray tracer's data.
#include <string>

#include "engine/graph/frame_context.h"
#include "fx/particles/particle_family.h"

class TestEmitter : public particleemitterfx {
 public:
  static const ParticleFamilyClass& Class() {
    static const ParticleFamilyClass c = [] {
      ParticleFamilyClass k;
      k.className = "testemitter";
      k.typeIndex = 13;
      k.emitter = true;
      k.blockSize = 32;
      k.code = particleEmitterCodeSnippet("p.pos = {Name}_params.origin;\n\t\t\tp.state = vec4(0.0, 0.0, 0.5, 1.0);");
      k.declarations =
          "\n\nstruct {Name}Params\n{\n\tvec3 origin;\n\tint pending;\n\tfloat rate_delta;\n};\n\n"
          "layout (std140, row_major) buffer {Name}\n{\n\t{Name}Params {Name}_params;\n};\n\n";
      return k;
    }();
    return c;
  }
  float origin[3] = {0.0f, 0.0f, 0.0f};
  float rate = 100.0f;
  bool hasSource = true;

 protected:
  explicit TestEmitter(const std::string& name) : particleemitterfx(Class(), name) {}
  void RegisterVariables() override {}
  bool WriteBlock(const Timestep* step) override {
    PutVec3(0, origin);
    PutEmission(16, 12, rate, step ? step->delta : 0.0f, hasSource);
    return true;
  }
  friend EngineComponent* particleFamilyCreate<TestEmitter>(const std::string&);
};

// x -> x * scale + offset for live particles; `code` replaces the call when given.
class TestModifier : public particlemodifierfx {
 public:
  static const ParticleFamilyClass& Class() {
    static const ParticleFamilyClass c = [] {
      ParticleFamilyClass k;
      k.className = "testmodifier";
      k.typeIndex = 20;
      k.blockSize = 8;
      k.code = particleModifierCodeSnippet("p.pos.x = p.pos.x * {Name}_params.scale + {Name}_params.offset;");
      k.declarations =
          "\n\nstruct {Name}Params\n{\n\tfloat scale;\n\tfloat offset;\n};\n\n"
          "layout (std140, row_major) uniform {Name}\n{\n\t{Name}Params {Name}_params;\n};\n\n";
      return k;
    }();
    return c;
  }
  float scale = 1.0f, offset = 0.0f;

 protected:
  explicit TestModifier(const std::string& name) : particlemodifierfx(Class(), name) {}
  void RegisterVariables() override {}
  bool WriteBlock(const Timestep*) override {
    PutFloat(0, scale);
    PutFloat(4, offset);
    return true;
  }
  friend EngineComponent* particleFamilyCreate<TestModifier>(const std::string&);
};

// Kills every live particle.
class TestKill : public particlemodifierfx {
 public:
  static const ParticleFamilyClass& Class() {
    static const ParticleFamilyClass c = [] {
      ParticleFamilyClass k;
      k.className = "testkill";
      k.typeIndex = 24;
      k.code = particleModifierCodeSnippet("p.state.w = 0.0;");
      return k;
    }();
    return c;
  }

 protected:
  explicit TestKill(const std::string& name) : particlemodifierfx(Class(), name) {}
  void RegisterVariables() override {}
  friend EngineComponent* particleFamilyCreate<TestKill>(const std::string&);
};

// Adds the grid marker at the origin and the first word of the bounding-box buffer to every
// slot's y: a program that reads the ray tracer's data.
class TestRaytraceReader : public particlemodifierfx {
 public:
  static const ParticleFamilyClass& Class() {
    static const ParticleFamilyClass c = [] {
      ParticleFamilyClass k;
      k.className = "testraytracereader";
      k.typeIndex = 21;
      k.code =
          "\n\n{\n\tp.pos.y += float(texelFetch(s_grid_marker, ivec3(0), 0).x) + "
          "float(test_bbox_words[0]);\n}\n\n";
      k.declarations =
          "\n\nuniform usampler3D s_grid_marker;\n"
          "layout (std430) readonly buffer BBoxBuffer\n{\n\tuint test_bbox_words[];\n};\n\n";
      return k;
    }();
    return c;
  }

 protected:
  explicit TestRaytraceReader(const std::string& name) : particlemodifierfx(Class(), name) {}
  void RegisterVariables() override {}
  friend EngineComponent* particleFamilyCreate<TestRaytraceReader>(const std::string&);
};

// A modifier whose code does not compile.
class TestBroken : public particlemodifierfx {
 public:
  static const ParticleFamilyClass& Class() {
    static const ParticleFamilyClass c = [] {
      ParticleFamilyClass k;
      k.className = "testbroken";
      k.typeIndex = 22;
      k.code = particleModifierCodeSnippet("p.pos.x = no_such_function({Name}_params);");
      return k;
    }();
    return c;
  }

 protected:
  explicit TestBroken(const std::string& name) : particlemodifierfx(Class(), name) {}
  void RegisterVariables() override {}
  friend EngineComponent* particleFamilyCreate<TestBroken>(const std::string&);
};
