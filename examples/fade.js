// Fades the buffer "sound" in at the start and out at the end, linearly,
// over 50 ms each, or the milliseconds of the script's argument (at most half
// the buffer each).
//   velmor-run -b sound=in.wav -w sound=out.wav examples/fade.js [MS]
var fadeMs = 50;
if (scriptArgs.length > 0) {
    fadeMs = Number(scriptArgs[0]);
    if (scriptArgs[0].trim() === '' || !(fadeMs >= 0) || !isFinite(fadeMs))
        throw new Error('fade: MS must be a number of 0 or more, not "' + scriptArgs[0] + '"');
}

var sound = new Buffer('sound');
var channels = sound.channelcount(), frames = sound.framecount();
if (frames < 0) throw new Error('no buffer named sound: give one with --buffer or --new');
var rate = frames > 0 ? frames * 1000 / sound.length() : 0;
var fade = Math.min(Math.round(fadeMs * rate / 1000), Math.floor(frames / 2));

// gain(f) for the frames from start on, count of them.
function apply(ch, start, count, gain) {
    var samples = count === 1 ? [sound.peek(ch, start)] : sound.peek(ch, start, count);
    for (var i = 0; i < count; i++) samples[i] *= gain(start + i);
    sound.poke(ch, start, samples);
}

var block = 4096;
for (var ch = 1; ch <= channels; ch++) {
    for (var start = 0; start < fade; start += block) {
        apply(ch, start, Math.min(block, fade - start), function (f) { return f / fade; });
        var end = frames - start;  // the same block, mirrored at the end
        var count = Math.min(block, fade - start);
        apply(ch, end - count, count, function (f) { return (frames - 1 - f) / fade; });
    }
}
post('fade: ' + fade + ' frames in and out on ' + channels + ' channel(s)\n');
