// Prints the size of the buffer "sound" and the peak and RMS level of each
// channel, over its finite samples; NaN and infinite samples are counted and
// left out.
//   velmor-run -b sound=tone.wav analyse.js
var usage = 'usage: analyse.js (no arguments)';

function main(args) {
    if (args.length > 0) throw new Error('analyse: unexpected argument "' + args[0] + '"; ' + usage);
    var sound = new Buffer('sound');
    var channels = sound.channelcount(), frames = sound.framecount();
    if (frames < 0) throw new Error('no buffer named sound: give one with --buffer or --new');

    post('sound: ' + channels + ' channel(s), ' + frames + ' frames, ' +
         sound.length().toFixed(1) + ' ms\n');
    // Whole blocks, also at the end: the zeros that peek gives past the end
    // change neither the peak nor the sum of squares.
    var block = 16384;
    for (var ch = 1; ch <= channels; ch++) {
        var peak = 0, squares = 0, nonfinite = 0;
        for (var start = 0; start < frames; start += block) {
            var samples = sound.peek(ch, start, block);
            for (var i = 0; i < block; i++) {
                var v = samples[i];
                if (v - v === 0) {  // finite: NaN and ±Infinity give NaN
                    var a = Math.abs(v);
                    if (a > peak) peak = a;
                    squares += v * v;
                } else {
                    nonfinite++;
                }
            }
        }
        var finite = frames - nonfinite;
        var rms = finite > 0 ? Math.sqrt(squares / finite) : 0;
        post('channel ' + ch + ': peak ' + peak.toFixed(4) + ', rms ' + rms.toFixed(4) +
             (nonfinite === 0 ? ''
              : nonfinite === 1 ? ' (skipped 1 sample that is NaN or infinite)'
              : ' (skipped ' + nonfinite + ' samples that are NaN or infinite)') + '\n');
    }
}

main(scriptArgs);
