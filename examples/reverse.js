// Reverses the buffer "sound" in place, every channel, swapping blocks from
// both ends towards the middle.
//   velmor-run -b sound=in.wav -w sound=out.wav reverse.js
var usage = 'usage: reverse.js (no arguments)';

function main(args) {
    if (args.length > 0) throw new Error('reverse: unexpected argument "' + args[0] + '"; ' + usage);
    var sound = new Buffer('sound');
    var channels = sound.channelcount(), frames = sound.framecount();
    if (frames < 0) throw new Error('no buffer named sound: give one with --buffer or --new');

    var block = 16384;
    for (var ch = 1; ch <= channels; ch++) {
        for (var low = 0, high = frames; high - low > 1;) {
            var count = Math.min(block, Math.floor((high - low) / 2));
            // peek gives a bare number for a count of 1, an array otherwise.
            var head = count === 1 ? [sound.peek(ch, low)] : sound.peek(ch, low, count);
            var tail = count === 1 ? [sound.peek(ch, high - count)] : sound.peek(ch, high - count, count);
            sound.poke(ch, low, tail.reverse());
            sound.poke(ch, high - count, head.reverse());
            low += count;
            high -= count;
        }
    }
    post('reverse: ' + frames + ' frames on ' + channels + ' channel(s)\n');
}

main(scriptArgs);
