// Fades the buffer "sound" in at the start and out at the end, linearly,
// over 50 ms each, or the milliseconds of the script's argument (at most half
// the buffer each).  The ramps are sox's linear fade: in, frame f of a fade
// of n frames has the gain f/n (from silence); out, the gain falls from 1 to
// 1/n over the last n frames.
//   velmor-run -b sound=in.wav -w sound=out.wav fade.js [MS]
var usage = 'usage: fade.js [MS]';

function fail(what) {
    throw new Error('fade: ' + what + '; ' + usage);
}

function main(args) {
    if (args.length > 1) fail('unexpected argument "' + args[1] + '"');
    var fadeMs = 50;
    if (args.length > 0) {
        fadeMs = Number(args[0]);
        if (args[0].trim() === '' || !(fadeMs >= 0) || !isFinite(fadeMs))
            fail('MS must be a number of 0 or more, not "' + args[0] + '"');
    }

    var sound = new Buffer('sound');
    var channels = sound.channelcount(), frames = sound.framecount();
    if (frames < 0) throw new Error('no buffer named sound: give one with --buffer or --new');
    var rate = frames > 0 ? frames * 1000 / sound.length() : 0;
    var fade = Math.min(Math.round(fadeMs * rate / 1000), Math.floor(frames / 2));

    // Blocks of up to `block` frames from each end, the count exact: a count
    // of 1 is read as a bare number.
    var block = 16384;
    var outStart = frames - fade;
    for (var ch = 1; ch <= channels; ch++) {
        for (var done = 0; done < fade; done += block) {
            var count = Math.min(block, fade - done);
            var head = count === 1 ? [sound.peek(ch, done)] : sound.peek(ch, done, count);
            for (var i = 0; i < count; i++) head[i] *= (done + i) / fade;
            sound.poke(ch, done, head);
            var from = outStart + done;
            var tail = count === 1 ? [sound.peek(ch, from)] : sound.peek(ch, from, count);
            for (var i = 0; i < count; i++) tail[i] *= (fade - done - i) / fade;
            sound.poke(ch, from, tail);
        }
    }
    post('fade: ' + fade + ' frames in and out on ' + channels + ' channel(s)\n');
}

main(scriptArgs);
