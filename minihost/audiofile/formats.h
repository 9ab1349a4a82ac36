// The formats of audio files that libVelmorAudioFile knows: the containers
// and encodings it writes, and the types of files without a header that it
// reads.  Only data, with libsndfile's format numbers from its header: both
// the library's front (the lists that help texts show) and its libsndfile
// part (sndfile_part.cpp, which reads and writes) use them, and the front
// does not load libsndfile.
#pragma once

#include <sndfile.h>

namespace vhost_audio_file {

struct Container {
    const char *name;        // for --type and messages
    const char *extensions;  // space-separated, with dots
    int major;               // SF_FORMAT_*
    int default_subtype;
    const char *shown;  // in messages
};

inline constexpr Container kContainers[] = {
    {"wav", ".wav", SF_FORMAT_WAV, SF_FORMAT_FLOAT, "WAV"},
    {"aiff", ".aif .aiff", SF_FORMAT_AIFF, SF_FORMAT_FLOAT, "AIFF"},
    {"caf", ".caf", SF_FORMAT_CAF, SF_FORMAT_FLOAT, "CAF"},
    {"w64", ".w64", SF_FORMAT_W64, SF_FORMAT_FLOAT, "W64"},
    {"rf64", ".rf64", SF_FORMAT_RF64, SF_FORMAT_FLOAT, "RF64"},
    {"flac", ".flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24, "FLAC"},
    {"ogg", ".ogg .oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS, "Ogg"},
    {"opus", ".opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, "Opus"},
    {"au", ".au .snd", SF_FORMAT_AU, SF_FORMAT_FLOAT, "AU"},
    {"mp3", ".mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, "MP3"},
};

// The encodings a file is written in.  Those marked choosable are the
// ones --encoding names; the others are written only when a buffer read from
// a file in them keeps its encoding.  An encoding libsndfile here cannot
// write (MPEG layers I and II, 12-bit DWVW) is not kept: such a buffer gets
// the container's default.
struct Encoding {
    const char *name;
    int subtype;  // for pcm8, the signed form; WAV-like containers take unsigned
    int bytes;    // per sample, for size limits; 0 for compressed
    int pcm_bits;  // for PCM: converted to integers here; else 0
    bool lossy;
    bool choosable;
    // The largest sample handed to the encoder: 1, or the largest float it
    // takes without turning it into a negative one.
    float top;
};

inline constexpr float kBelowOne = 0.99999994f;        // the largest float below 1
inline constexpr float kTop16 = 32767.0f / 32768.0f;  // the largest 16-bit sample

inline constexpr Encoding kEncodings[] = {
    {"pcm8", SF_FORMAT_PCM_S8, 1, 8, false, true, 1},
    {"pcm16", SF_FORMAT_PCM_16, 2, 16, false, true, 1},
    {"pcm24", SF_FORMAT_PCM_24, 3, 24, false, true, 1},
    {"pcm32", SF_FORMAT_PCM_32, 4, 32, false, true, 1},
    {"float", SF_FORMAT_FLOAT, 4, 0, false, true, 0},
    {"double", SF_FORMAT_DOUBLE, 8, 0, false, true, 0},
    {"vorbis", SF_FORMAT_VORBIS, 0, 0, true, true, 1},
    {"opus", SF_FORMAT_OPUS, 0, 0, true, true, 1},
    {"mp3", SF_FORMAT_MPEG_LAYER_III, 0, 0, true, true, 1},
    {"ulaw", SF_FORMAT_ULAW, 1, 0, false, false, 1},
    {"alaw", SF_FORMAT_ALAW, 1, 0, false, false, 1},
    {"ima-adpcm", SF_FORMAT_IMA_ADPCM, 0, 0, false, false, 1},
    {"ms-adpcm", SF_FORMAT_MS_ADPCM, 0, 0, false, false, 1},
    {"gsm610", SF_FORMAT_GSM610, 0, 0, false, false, 1},
    {"g721-32", SF_FORMAT_G721_32, 0, 0, false, false, 1},
    {"g723-24", SF_FORMAT_G723_24, 0, 0, false, false, 1},
    {"g723-40", SF_FORMAT_G723_40, 0, 0, false, false, 1},
    // NMS ADPCM turns a full-scale 1.0 into -1, DWVW any sample at 1.0.
    {"nms-adpcm-16", SF_FORMAT_NMS_ADPCM_16, 0, 0, false, false, kTop16},
    {"nms-adpcm-24", SF_FORMAT_NMS_ADPCM_24, 0, 0, false, false, kTop16},
    {"nms-adpcm-32", SF_FORMAT_NMS_ADPCM_32, 0, 0, false, false, kTop16},
    {"dwvw16", SF_FORMAT_DWVW_16, 0, 0, false, false, kBelowOne},
    {"dwvw24", SF_FORMAT_DWVW_24, 0, 0, false, false, kBelowOne},
    {"alac16", SF_FORMAT_ALAC_16, 0, 0, false, false, 1},
    {"alac20", SF_FORMAT_ALAC_20, 0, 0, false, false, 1},
    {"alac24", SF_FORMAT_ALAC_24, 0, 0, false, false, 1},
    {"alac32", SF_FORMAT_ALAC_32, 0, 0, false, false, 1},
};

// The types of files without a header, which libsndfile knows by the
// extension of a name it opens; a stream is read with its SF_INFO set so.
struct Headerless {
    const char *name, *holds;
    int format, channels, rate;
};
inline constexpr Headerless kHeaderless[] = {
    {"vox", "VOX ADPCM, 8000 Hz mono", SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM, 1, 8000},
    {"vox6", "VOX ADPCM, 6000 Hz mono", SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM, 1, 6000},
    {"vox8", "VOX ADPCM, 8000 Hz mono", SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM, 1, 8000},
    {"gsm", "GSM 6.10, 8000 Hz mono", SF_FORMAT_RAW | SF_FORMAT_GSM610, 1, 8000},
};

}  // namespace vhost_audio_file
