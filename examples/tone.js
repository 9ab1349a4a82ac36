// Fills the buffer "sound" with a sine tone, the same on every channel.
//   velmor-run -n sound=2:96000 -w sound=tone.wav examples/tone.js
var frequency = 440;  // Hz
var amplitude = 0.25;

var sound = new Buffer('sound');
var channels = sound.channelcount(), frames = sound.framecount();
if (frames < 0) throw new Error('no buffer named sound: give one with --new or --buffer');
var rate = frames * 1000 / sound.length();  // length() is in milliseconds

// One block of samples is computed once and written to every channel.
var block = 4096;
for (var start = 0; start < frames; start += block) {
    var samples = [];
    for (var i = start; i < Math.min(start + block, frames); i++)
        samples.push(amplitude * Math.sin(2 * Math.PI * frequency * i / rate));
    for (var ch = 1; ch <= channels; ch++) sound.poke(ch, start, samples);
}
post('tone: ' + frequency + ' Hz at amplitude ' + amplitude + ' on ' + channels +
     ' channel(s), ' + frames + ' frames\n');
