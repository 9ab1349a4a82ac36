// Prints the size of the buffer "sound" and the peak and RMS level of each
// channel.
//   velmor-run -b sound=tone.wav examples/analyse.js
var sound = new Buffer('sound');
var channels = sound.channelcount(), frames = sound.framecount();
if (frames < 0) throw new Error('no buffer named sound: give one with --buffer or --new');

post('sound: ' + channels + ' channel(s), ' + frames + ' frames, ' +
     sound.length().toFixed(1) + ' ms\n');
// peek with a count reads a block at once; past the end it gives zeros,
// which the loop leaves out.
var block = 4096;
for (var ch = 1; ch <= channels; ch++) {
    var peak = 0, squares = 0;
    for (var start = 0; start < frames; start += block) {
        var samples = sound.peek(ch, start, block);
        for (var i = 0; i < Math.min(block, frames - start); i++) {
            peak = Math.max(peak, Math.abs(samples[i]));
            squares += samples[i] * samples[i];
        }
    }
    var rms = frames > 0 ? Math.sqrt(squares / frames) : 0;
    post('channel ' + ch + ': peak ' + peak.toFixed(4) + ', rms ' + rms.toFixed(4) + '\n');
}
