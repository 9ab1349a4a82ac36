// Changes the level of the buffer "sound" by DB decibels (negative: quieter),
// every channel alike, and says where its peak went.  The peak is that of the
// finite samples; NaN and infinite samples are counted and left as they are.
// Samples beyond -1..1 stay in the buffer; an integer encoding clips them when
// the buffer is written, and the runner counts them.
//   velmor-run -b sound=in.wav -w sound=out.wav gain.js DB
var usage = 'usage: gain.js DB';

function fail(what) {
    throw new Error('gain: ' + what + '; ' + usage);
}

function skipped(count) {
    return count === 1 ? '; skipped 1 sample that is NaN or infinite, left as it is'
                       : '; skipped ' + count + ' samples that are NaN or infinite, left as they are';
}

function main(args) {
    if (args.length === 0) fail('no DB given');
    if (args.length > 1) fail('unexpected argument "' + args[1] + '"');
    var db = Number(args[0]);
    var factor = Math.pow(10, db / 20);
    // A factor of 0 or Infinity would turn infinite samples into NaN and
    // finite ones into 0 or Infinity: no level change means that.
    if (args[0].trim() === '' || !isFinite(db) || !(factor > 0) || !isFinite(factor))
        fail('DB must be a number of decibels, not "' + args[0] + '"');

    var sound = new Buffer('sound');
    var channels = sound.channelcount(), frames = sound.framecount();
    if (frames < 0) throw new Error('no buffer named sound: give one with --buffer or --new');

    // The peak scan is normalise.js's, line for line: each example is a
    // whole script, to be read and copied on its own.  Whole blocks are read
    // even at the end: peek gives zeros past the end, which change no peak,
    // and poke drops what lies past it.
    var block = 16384;
    var peak = 0, nonfinite = 0;
    for (var ch = 1; ch <= channels; ch++) {
        for (var start = 0; start < frames; start += block) {
            var samples = sound.peek(ch, start, block);
            for (var i = 0; i < block; i++) {
                var a = Math.abs(samples[i]);
                if (a > peak) {
                    if (a === Infinity) nonfinite++;
                    else peak = a;
                } else if (a !== a) {
                    nonfinite++;  // NaN
                }
                samples[i] *= factor;  // factor > 0: NaN and ±Infinity stay
            }
            sound.poke(ch, start, samples);
        }
    }
    post('gain: ' + (db >= 0 ? '+' : '') + db.toFixed(2) + ' dB (x' + factor.toFixed(4) +
         '), peak ' + peak.toFixed(4) + ' -> ' + (peak * factor).toFixed(4) +
         (nonfinite > 0 ? skipped(nonfinite) : '') + '\n');
}

main(scriptArgs);
