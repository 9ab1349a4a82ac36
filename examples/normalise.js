// Scales the buffer "sound" so that its loudest sample, over all channels,
// reaches a target peak (0.9, or the script's argument); the balance between
// channels stays as it is.  The peak is that of the finite samples: a NaN or
// infinite sample is counted, left as it is, and does not set the gain.
//   velmor-run -b sound=in.wav -w sound=out.wav normalise.js [PEAK]
//
// The work runs inside a function, so that its variables are locals, which
// the engine keeps in registers; globals are looked up on every use.  Samples
// move in blocks: one peek or poke moves a whole array.
var usage = 'usage: normalise.js [PEAK]';

function fail(what) {
    throw new Error('normalise: ' + what + '; ' + usage);
}

function skipped(count) {
    return count === 1 ? '; skipped 1 sample that is NaN or infinite, left as it is'
                       : '; skipped ' + count + ' samples that are NaN or infinite, left as they are';
}

function main(args) {
    if (args.length > 1) fail('unexpected argument "' + args[1] + '"');
    var target = 0.9;
    if (args.length > 0) {
        target = Number(args[0]);
        if (args[0].trim() === '' || !(target > 0) || !isFinite(target))
            fail('PEAK must be a number above 0, not "' + args[0] + '"');
    }

    var sound = new Buffer('sound');
    var channels = sound.channelcount(), frames = sound.framecount();
    if (frames < 0) throw new Error('no buffer named sound: give one with --buffer or --new');

    // The peak scan is gain.js's, line for line: each example is a whole
    // script, to be read and copied on its own.  Whole blocks are read even
    // at the end: peek gives zeros past the end, which change no peak, and
    // poke drops what lies past it.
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
            }
        }
    }
    var note = nonfinite > 0 ? skipped(nonfinite) : '';
    if (peak === 0) {
        post('normalise: ' + (nonfinite > 0 ? 'no finite sample above 0' : 'the buffer is silent') +
             '; left as it is' + note + '\n');
        return;
    }
    // The gain is finite and above 0, so NaN and infinite samples come out of
    // the product as they went in.
    var gain = target / peak;
    for (var ch = 1; ch <= channels; ch++) {
        for (var start = 0; start < frames; start += block) {
            var samples = sound.peek(ch, start, block);
            for (var i = 0; i < block; i++) samples[i] *= gain;
            sound.poke(ch, start, samples);
        }
    }
    post('normalise: peak ' + peak.toFixed(4) + ' -> ' + target.toFixed(4) + ' (gain ' +
         gain.toFixed(4) + ')' + note + '\n');
}

main(scriptArgs);
