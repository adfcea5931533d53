// Unit waveforms as the voice files store them: raw 16-bit samples, or ITU-T G.722
// sub-band ADPCM in its 64 kbit/s mode with the engine's codeword byte layout.
//
// Every unit is decoded from the decoder's reset state, so the first 34 decoded samples
// (the delay of the two quadrature mirror filters) are dropped and a unit's samples start
// where its recording did.
#pragma once

#include <cstdint>

namespace qen {

namespace unitcoding {
inline constexpr int16_t Pcm16 = 1;
inline constexpr int16_t G722 = 2;
inline constexpr int32_t G722Delay = 34;  // samples
}  // namespace unitcoding

// One G.722 decoder: both bands' adaptive predictors, scale factors and the receive QMF
// delay line.
class G722DECODER {
public:
    G722DECODER() { reset(); }
    void reset();

    // Decodes one codeword (bits 7..2 the 6-bit low-band code, bits 1..0 the 2-bit
    // high-band code) into two output samples, the difference path's first.
    void decode(uint8_t codeword, int16_t out[2]);

    // The state an encoder needs before choosing the next codeword: each band's signal
    // prediction and quantiser step.
    int32_t lowPrediction() const { return low_.s; }
    int32_t lowStep() const { return low_.det; }
    int32_t highPrediction() const { return high_.s; }
    int32_t highStep() const { return high_.det; }

    struct Band {
        int32_t s, sp, sz;  // signal, pole and zero predictions
        int32_t r[3];       // reconstructed signal, newest first
        int32_t a[3], ap[3];
        int32_t p[3];  // partially reconstructed signal
        int32_t d[7];  // quantised differences, newest first
        int32_t b[7], bp[7];
        int32_t nb;   // log scale factor
        int32_t det;  // quantiser step
    };

private:
    void updatePredictor(Band& band, int32_t d);

    Band low_{}, high_{};
    int32_t qmf_[24] = {};
};

// Decodes count samples of the given kind from source into destination. Kind 1 copies
// 2 * count bytes; kind 2 decodes (count + 35) / 2 codewords from a reset decoder and keeps
// samples 34 .. 34 + count - 1; any other kind writes nothing.
void DecodeUnitSamples(int16_t kind, const uint8_t* source, int16_t* destination, uint32_t count);

}  // namespace qen
