// Fills the buffer "sound" with a sine tone, the same on every channel.
//   velmor-run -n sound=2:96000 -w sound=tone.wav tone.js
var usage = 'usage: tone.js (no arguments)';

function main(args) {
    if (args.length > 0) throw new Error('tone: unexpected argument "' + args[0] + '"; ' + usage);
    var frequency = 440;  // Hz
    var amplitude = 0.25;

    var sound = new Buffer('sound');
    var channels = sound.channelcount(), frames = sound.framecount();
    if (frames < 0) throw new Error('no buffer named sound: give one with --new or --buffer');
    var rate = frames * 1000 / sound.length();  // length() is in milliseconds

    // One block of samples is computed once and written to every channel;
    // poke drops what lies past the end.
    var block = 16384;
    var samples = new Array(block);
    var step = 2 * Math.PI * frequency / rate;
    for (var start = 0; start < frames; start += block) {
        for (var i = 0; i < block; i++) samples[i] = amplitude * Math.sin(step * (start + i));
        for (var ch = 1; ch <= channels; ch++) sound.poke(ch, start, samples);
    }
    post('tone: ' + frequency + ' Hz at amplitude ' + amplitude + ' on ' + channels +
         ' channel(s), ' + frames + ' frames\n');
}

main(scriptArgs);
