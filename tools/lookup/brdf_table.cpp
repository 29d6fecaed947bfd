// Offline generator of "internal/brdf_256_256_halffloat.raw": the split-sum table of the GGX
// specular BRDF used by image-based lighting.
//
// For a view direction at cos(theta_v) = NdotV and a GGX roughness r (alpha = r * r), the
// integral of the specular BRDF times NdotL over the hemisphere, with the Fresnel term written
// as F0 * (1 - Fc) + Fc where Fc = (1 - VdotH)^5, splits into F0 * scale + bias. Both integrals
// are estimated by importance-sampling the GGX distribution of half vectors with a Hammersley
// sequence; with that pdf the estimator of each sample is G * VdotH / (NdotH * NdotV) (Smith
// geometry term with k = alpha / 2, the image-based-lighting remapping).
//
// Layout (also in docs/SHADERS.md): 256 rows of 256 texels, two little-endian halves per texel
// (scale, bias). Column x holds NdotV = (x + 0.5) / 256, row y holds roughness = (y + 0.5) / 256,
// so a shader samples it at uv = (NdotV, roughness).
//
// Usage: brdf_table <output path> [samples per texel]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/core/half.h"

namespace {

constexpr int kSize = 256;

double radicalInverse(uint32_t bits) {
  bits = (bits << 16u) | (bits >> 16u);
  bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
  bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
  bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
  bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
  return double(bits) * 2.3283064365386963e-10;
}

double smithG1(double NdotX, double k) { return NdotX / (NdotX * (1.0 - k) + k); }

// (scale, bias) for one NdotV and roughness.
void integrate(double NdotV, double roughness, uint32_t samples, double& scale, double& bias) {
  const double alpha = roughness * roughness;
  const double k = alpha / 2.0;
  const double vx = std::sqrt(1.0 - NdotV * NdotV), vz = NdotV;  // V in the xz plane, N = +z
  double a = 0.0, b = 0.0;
  for (uint32_t i = 0; i < samples; ++i) {
    const double u1 = (i + 0.5) / samples, u2 = radicalInverse(i);
    // GGX half vector: cos^2(theta_h) = (1 - u) / (1 + (alpha^2 - 1) u).
    const double phi = 2.0 * M_PI * u2;
    const double cosH = std::sqrt((1.0 - u1) / (1.0 + (alpha * alpha - 1.0) * u1));
    const double sinH = std::sqrt(std::max(0.0, 1.0 - cosH * cosH));
    const double hx = sinH * std::cos(phi), hy = sinH * std::sin(phi), hz = cosH;
    const double VdotH = vx * hx + vz * hz;
    const double lz = 2.0 * VdotH * hz - vz;  // L = reflect(-V, H); only its z is needed
    (void)hy;
    if (lz <= 0.0 || VdotH <= 0.0) continue;
    const double G = smithG1(NdotV, k) * smithG1(lz, k);
    const double visibility = G * VdotH / (hz * NdotV);
    const double Fc = std::pow(1.0 - VdotH, 5.0);
    a += (1.0 - Fc) * visibility;
    b += Fc * visibility;
  }
  scale = a / samples;
  bias = b / samples;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output.raw> [samples]\n", argv[0]);
    return 2;
  }
  const uint32_t samples = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 4096u;
  std::vector<uint16_t> texels(size_t(kSize) * kSize * 2);
  std::vector<std::thread> threads;
  const unsigned workers = 4;
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back([&, w] {
      for (int y = int(w); y < kSize; y += int(workers))
        for (int x = 0; x < kSize; ++x) {
          double s = 0, b = 0;
          integrate((x + 0.5) / kSize, (y + 0.5) / kSize, samples, s, b);
          texels[(size_t(y) * kSize + x) * 2 + 0] = FloatToHalf(float(s));
          texels[(size_t(y) * kSize + x) * 2 + 1] = FloatToHalf(float(b));
        }
    });
  for (std::thread& t : threads) t.join();
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  // Little-endian halves: the machines this runs on are little endian.
  const bool ok = std::fwrite(texels.data(), sizeof(uint16_t), texels.size(), f) == texels.size();
  return (std::fclose(f) == 0 && ok) ? 0 : 1;
}
