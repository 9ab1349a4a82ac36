// Plays a tone that the script changes while it plays: a rising scale, a
// pitch every 100 ms, STEPS pitches in all (default 16), then stops.
//   velmor-run --loop --play tone -n tone=1:4800 live-tone.js [STEPS]
// The buffer "tone" holds 0.1 s and plays round; each pitch is a whole
// number of tens of hertz, so that it fills the buffer a whole number of
// times and loops without a click.  A new pitch is heard from the next
// period of JACK's on.
var usage = 'usage: live-tone.js [STEPS]';

function main(args) {
    if (args.length > 1) throw new Error('live-tone: unexpected argument "' + args[1] + '"; ' + usage);
    var steps = args.length ? Number(args[0]) : 16;
    if (!(steps >= 1) || steps !== Math.floor(steps))
        throw new Error('live-tone: STEPS must be a whole number of 1 or more; ' + usage);
    var scale = [220, 250, 280, 290, 330, 370, 410, 440];  // Hz
    var amplitude = 0.25;

    var tone = new Buffer('tone');
    var channels = tone.channelcount(), frames = tone.framecount();
    if (frames < 0) throw new Error('no buffer named tone: give one with --new or --buffer');
    // What plays, plays at the JACK server's rate.
    var rate = playback.rate || frames * 1000 / tone.length();
    var samples = new Array(frames);

    function fill(hz) {
        var step = 2 * Math.PI * hz / rate;
        for (var i = 0; i < frames; i++) samples[i] = amplitude * Math.sin(step * i);
        for (var ch = 1; ch <= channels; ch++) tone.poke(ch, 0, samples);
        post('tone: ' + hz + ' Hz\n');
    }

    var played = 0;
    fill(scale[0]);
    var timer = setInterval(function () {
        if (++played === steps) {
            clearInterval(timer);
            playback.stop('tone');
            return;
        }
        fill(scale[played % scale.length]);
    }, 100);
}

main(scriptArgs);
