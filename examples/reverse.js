// Reverses the buffer "sound" in place, every channel, swapping blocks from
// both ends towards the middle.
//   velmor-run -b sound=in.wav -w sound=out.wav examples/reverse.js
var sound = new Buffer('sound');
var channels = sound.channelcount(), frames = sound.framecount();
if (frames < 0) throw new Error('no buffer named sound: give one with --buffer or --new');

// peek gives a bare number for a count of 1 and an array otherwise.
function read(ch, start, count) {
    return count === 1 ? [sound.peek(ch, start)] : sound.peek(ch, start, count);
}

var block = 4096;
for (var ch = 1; ch <= channels; ch++) {
    for (var low = 0, high = frames; high - low > 1; low += count, high -= count) {
        var count = Math.min(block, Math.floor((high - low) / 2));
        var head = read(ch, low, count), tail = read(ch, high - count, count);
        sound.poke(ch, low, tail.reverse());
        sound.poke(ch, high - count, head.reverse());
    }
}
post('reverse: ' + frames + ' frames on ' + channels + ' channel(s)\n');
