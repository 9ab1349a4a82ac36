// Scales the buffer "sound" so that its loudest sample, over all channels,
// reaches a target peak (0.9, or the script's argument); the balance between
// channels stays as it is.
//   velmor-run -b sound=in.wav -w sound=out.wav examples/normalise.js [PEAK]
var target = 0.9;
if (scriptArgs.length > 0) {
    target = Number(scriptArgs[0]);
    if (scriptArgs[0].trim() === '' || !(target > 0) || !isFinite(target))
        throw new Error('normalise: PEAK must be a number above 0, not "' + scriptArgs[0] + '"');
}

var sound = new Buffer('sound');
var channels = sound.channelcount(), frames = sound.framecount();
if (frames < 0) throw new Error('no buffer named sound: give one with --buffer or --new');

var block = 4096;
var peak = 0;
for (var ch = 1; ch <= channels; ch++) {
    for (var start = 0; start < frames; start += block) {
        var samples = sound.peek(ch, start, block);
        for (var i = 0; i < samples.length; i++) peak = Math.max(peak, Math.abs(samples[i]));
    }
}
if (peak === 0) {
    post('normalise: the buffer is silent; left as it is\n');
} else {
    var gain = target / peak;
    // poke drops what lies past the end, so whole blocks can be written back.
    for (var ch = 1; ch <= channels; ch++) {
        for (var start = 0; start < frames; start += block) {
            var samples = sound.peek(ch, start, block);
            for (var i = 0; i < samples.length; i++) samples[i] *= gain;
            sound.poke(ch, start, samples);
        }
    }
    post('normalise: peak ' + peak.toFixed(4) + ' -> ' + target.toFixed(4) + ' (gain ' +
         gain.toFixed(4) + ')\n');
}
