// Appends the buffers named after the first to the first, in the order given:
// afterwards the first holds them all, one after the other, as sox does with
// several input files.  They must have the same channel count and rate.
//   velmor-run -b sound=a.wav -b b=b.wav -b c=c.wav -w sound=out.wav concat.js sound b c
var usage = 'usage: concat.js FIRST NEXT...';

function fail(what) {
    throw new Error('concat: ' + what + '; ' + usage);
}

// Samples per second, from the duration in milliseconds; 0 for an empty buffer.
function rateOf(b) {
    var frames = b.framecount();
    return frames > 0 ? frames * 1000 / b.length() : 0;
}

function main(args) {
    if (args.length < 2) fail('give the names of at least two buffers');
    var buffers = [];
    for (var n = 0; n < args.length; n++) {
        var b = new Buffer(args[n]);
        if (b.framecount() < 0) fail('no buffer named "' + args[n] + '"');
        buffers.push(b);
    }
    // The frame counts are taken before the first grows: it may be named
    // again later (concat.js sound sound doubles it).
    var first = buffers[0], channels = first.channelcount();
    var rate = 0, total = 0, counts = [];
    for (var n = 0; n < buffers.length; n++) {
        var b = buffers[n];
        counts.push(b.framecount());
        if (b.channelcount() !== channels)
            fail('"' + args[n] + '" has ' + b.channelcount() + ' channel(s), "' + args[0] +
                 '" ' + channels);
        var r = rateOf(b);
        if (r > 0 && rate > 0 && Math.abs(r - rate) > 1e-9 * rate)
            fail('"' + args[n] + '" has a rate of ' + Math.round(r) + ' Hz, not ' +
                 Math.round(rate) + ' Hz');
        if (r > 0 && rate === 0) rate = r;
        total += b.framecount();
    }

    var at = counts[0];
    first.send('sizeinsamps', total);  // keeps the samples it has
    if (first.framecount() !== total)
        throw new Error('concat: no room for ' + total + ' frames of ' + channels + ' channels');
    // Whole blocks from each buffer: peek gives zeros past its end, which the
    // next buffer's blocks then overwrite, and poke drops what lies past the
    // end of the first.
    var block = 16384;
    for (var n = 1; n < buffers.length; n++) {
        var b = buffers[n], frames = counts[n];
        for (var ch = 1; ch <= channels; ch++)
            for (var done = 0; done < frames; done += block)
                first.poke(ch, at + done, b.peek(ch, done, block));
        at += frames;
    }
    post('concat: ' + buffers.length + ' buffers, ' + total + ' frames on ' + channels +
         ' channel(s)\n');
}

main(scriptArgs);
