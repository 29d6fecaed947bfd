#pragma once
// The spectrum the loopback spectrogram shows: the newest 1024 captured samples, Hann-windowed
// and transformed, as 512 linear magnitudes (bin k centred at k x 44100 / 1024 Hz).
//
// The real transform packs even and odd samples into one 512-point complex transform and
// untangles it with twiddles that turn in the positive direction. What comes out is therefore
// the DFT T of the sequence t with t[2n] = s[2n] and t[(2n - 1) mod 1024] = s[2n + 1] (every odd
// sample two places earlier), not the plain DFT of s: re[k] + i im[k] = T[k] for k = 1 to 511,
// re[0] = T[0] and im[0] = T[512]. The spectrogram keeps that transform as it is.
#include <cstdint>

struct AudioCaptureRing;

inline constexpr uint32_t kSpectrumWindow = 1024;
inline constexpr uint32_t kSpectrumBins = kSpectrumWindow / 2;

// s[i] = x[i] x (0.5 - 0.5 cos(2 pi i / (n - 1))), the cosine in double precision.
void window_hann(const float* x, float* s, uint32_t n);

// In-place forward transform Z[k] = sum z[j] e^(-2 pi i jk / n) of n complex values stored as
// (re, im) pairs; n a power of two from 2 to 65536 (other sizes are left unchanged). Radix 2,
// bit-reversed reordering first; the reorderings of every size are built on first use and kept.
void fft_complex(float* data, uint32_t n);

// The real transform of the n samples s (n a power of two from 4 to 131072) into re and im, n / 2
// values each, as described above.
void fft_real(const float* s, uint32_t n, float* re, float* im);

// spectrum[k] = 0.5 |transform[k]| of the ring's newest 1024 samples, oldest first, windowed;
// bin 0 combines the constant and the Nyquist terms. The write position is read once.
void audio_compute_spectrum(const AudioCaptureRing& ring, float* spectrum);

// IEEE binary16 bits of v: ties away from zero, overflow to infinity, NaN to 0x7e00 (sign kept),
// values below the subnormal range to zero with their sign.
uint16_t half(float v);
