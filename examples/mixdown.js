// Mixes the buffer "sound" down to mono, or to CHANNELS channels, as sox's
// "channels" effect does: output channel j is the mean of the input channels
// j, j + CHANNELS, j + 2 * CHANNELS, ...; asked for more channels than it
// has, the buffer's channels are repeated in turn.
//   velmor-run -b sound=in.wav -w sound=out.wav mixdown.js [CHANNELS]
var usage = 'usage: mixdown.js [CHANNELS]';

function fail(what) {
    throw new Error('mixdown: ' + what + '; ' + usage);
}

function main(args) {
    if (args.length > 1) fail('unexpected argument "' + args[1] + '"');
    var want = 1;
    if (args.length > 0) {
        want = Number(args[0]);
        if (!/^[0-9]+$/.test(args[0]) || !(want >= 1))
            fail('CHANNELS must be a whole number of 1 or more, not "' + args[0] + '"');
    }

    var sound = new Buffer('sound');
    var channels = sound.channelcount(), frames = sound.framecount();
    if (frames < 0) throw new Error('no buffer named sound: give one with --buffer or --new');
    if (channels < 1) fail('the buffer has no channels to mix');

    // Whole blocks, also at the end: peek gives zeros past the end and poke
    // drops what lies past it.
    var block = 16384;
    if (want < channels) {
        // Channel j is written after its inputs j, j + want, ... are read,
        // and no later output channel reads it.
        for (var start = 0; start < frames; start += block) {
            for (var j = 1; j <= want; j++) {
                var mix = sound.peek(j, start, block);
                var inputs = 1;
                for (var c = j + want; c <= channels; c += want, inputs++) {
                    var more = sound.peek(c, start, block);
                    for (var i = 0; i < block; i++) mix[i] += more[i];
                }
                if (inputs > 1) {
                    var scale = 1 / inputs;
                    for (var i = 0; i < block; i++) mix[i] *= scale;
                }
                sound.poke(j, start, mix);
            }
        }
        // A resize keeps the samples of the channels that remain.
        sound.send('sizeinsamps', frames, want);
    } else if (want > channels) {
        sound.send('sizeinsamps', frames, want);
        for (var j = channels + 1; j <= want; j++) {
            var from = (j - 1) % channels + 1;
            for (var start = 0; start < frames; start += block)
                sound.poke(j, start, sound.peek(from, start, block));
        }
    }
    if (sound.channelcount() !== want)
        throw new Error('mixdown: no room for ' + frames + ' frames of ' + want + ' channels');
    post('mixdown: ' + channels + ' -> ' + want + ' channel(s), ' + frames + ' frames\n');
}

main(scriptArgs);
