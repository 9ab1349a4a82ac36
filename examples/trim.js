// Keeps LENGTH seconds of the buffer "sound" from START seconds on (to the
// end without LENGTH), as sox's "trim START LENGTH" does; positions are
// rounded to the nearest frame.  A file is trimmed fastest as it is loaded:
// --start and --length before --buffer read only that range of it (seeking
// to START where the file allows), and trim.js without arguments keeps the
// buffer as loaded.
//   velmor-run --start 90s --length 10s -b sound=in.wav -w sound=out.wav trim.js
//   velmor-run -b sound=in.wav -w sound=out.wav trim.js START [LENGTH]
var usage = 'usage: trim.js [START [LENGTH]]';

function fail(what) {
    throw new Error('trim: ' + what + '; ' + usage);
}

function seconds(text, name) {
    var s = Number(text);
    if (text.trim() === '' || !(s >= 0) || !isFinite(s))
        fail(name + ' must be a number of seconds, 0 or more, not "' + text + '"');
    return s;
}

function main(args) {
    if (args.length > 2) fail('unexpected argument "' + args[2] + '"');
    var startSeconds = args.length > 0 ? seconds(args[0], 'START') : 0;
    var lengthSeconds = args.length > 1 ? seconds(args[1], 'LENGTH') : Infinity;

    var sound = new Buffer('sound');
    var channels = sound.channelcount(), frames = sound.framecount();
    if (frames < 0) throw new Error('no buffer named sound: give one with --buffer or --new');
    var rate = frames > 0 ? frames * 1000 / sound.length() : 0;
    var wanted = Math.round(lengthSeconds * rate);  // Infinity without LENGTH
    var first = Math.min(Math.round(startSeconds * rate), frames);
    var end = Math.min(first + wanted, frames);
    var kept = end - first;
    var short = Math.round(startSeconds * rate) > frames ? '; the buffer ends before START'
              : isFinite(wanted) && first + wanted > frames ? '; the buffer ends before START + LENGTH'
              : '';

    // Frames move towards the start, block by block from the front: a block
    // is read before any write reaches it.  Whole blocks are read (zeros past
    // the end); the resize then drops what lies beyond the kept frames.
    var block = 16384;
    if (first > 0) {
        for (var ch = 1; ch <= channels; ch++)
            for (var done = 0; done < kept; done += block)
                sound.poke(ch, done, sound.peek(ch, first + done, block));
    }
    // A resize copies the samples into a new block: a buffer kept whole (as
    // --start and --length loaded it) is left as it is.
    if (kept !== frames) {
        sound.send('sizeinsamps', kept);
        if (sound.framecount() !== kept)
            throw new Error('trim: the buffer could not be resized to ' + kept + ' frames');
    }
    post('trim: kept frames ' + first + ' to ' + end + ' of ' + frames + ' (' + kept +
         ' frames)' + short + '\n');
}

main(scriptArgs);
