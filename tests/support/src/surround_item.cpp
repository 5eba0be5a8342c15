/*
 * Builds a 5.1 test recording in a single ffmpeg filter graph, then rewrites it through read_wav
 * and write_wav. Notes over pink noise fill the front pair, a pulsed buzz with bursts of hiss the
 * centre, low tones the LFE, struck noise the left rear and a stack of harmonics the right rear. A
 * failure of ffmpeg or an exception from the rewrite comes back as false.
 */
#include "test_support/surround_item.h"

#include <cmath>
#include <stdexcept>

#include "test_support/process.h"
#include "test_support/wav.h"

namespace test_support {

bool make_surround_item(const std::string& path, const temp_dir& dir, double seconds) {
    // Appended to each source, so that the branches joined at the end run equally long.
    const std::string d = ":s=48000:d=" + std::to_string(seconds);
    std::string complex = "0";
    // Sixty harmonics of 220 Hz, the first being 0.08000*sin(2*PI*220*t+1). The phases from k * k
    // % 7 keep the sines from all starting together and piling up into pulses.
    for (int k = 1; k <= 60; ++k)
        complex += "+" + std::to_string(0.08 / std::pow(k, 0.7)).substr(0, 7) + "*sin(2*PI*" + std::to_string(220 * k) +
                   "*t+" + std::to_string(k * k % 7) + ")";
    // The single quotes keep commas inside an expression from being read as the end of a filter,
    // and the bar separates the two channels.
    const std::string graph =
        "aevalsrc='0.2*sin(2*PI*(220*pow(2,floor(mod(t*4,8))/12))*t)*exp(-3*mod(t,0.25))"
        "+0.1*sin(2*PI*(330+2*sin(2*PI*5*t))*t)|0.17*sin(2*PI*(277*pow(2,floor(mod(t*3,6))/12))*t)*exp(-2*mod(t,0.333))"
        "+0.1*sin(2*PI*(440+3*sin(2*PI*4*t))*t)'" + d + "[notes];"
        "anoisesrc=c=pink:a=0.3:seed=5" + d + ",volume='0.3+0.25*sin(2*PI*0.1*t)':eval=frame,"
        "aformat=channel_layouts=stereo[bed];[notes][bed]amix=inputs=2:normalize=0,channelsplit[fl][fr];"
        "aevalsrc='0.12*(2*mod(140*t-3.617*cos(2*PI*1.1*t),1)-1)*(0.5-0.5*cos(2*PI*mod(t,0.3)/0.3))*lt(mod(t,0.9),0.75)'" +
        d + ",lowpass=f=5000,equalizer=f=700:t=q:w=2:g=12,equalizer=f=1200:t=q:w=2:g=10,equalizer=f=2600:t=q:w=3:g=8[voiced];"
        "anoisesrc=c=white:a=0.3:seed=9" + d + "[hiss];aevalsrc='gte(mod(t,0.9),0.76)*lt(mod(t,0.9),0.88)'" + d +
        "[gate];[hiss][gate]amultiply,highpass=f=3500,lowpass=f=9000[fric];[voiced][fric]amix=inputs=2:normalize=0[fc];"
        "aevalsrc='0.4*sin(2*PI*41*t)*(0.6+0.4*sin(2*PI*0.7*t))+0.3*sin(2*PI*(63*t-0.8*cos(2*PI*0.5*t)))'" + d + "[lfe];"
        "anoisesrc=c=white:a=1:seed=13" + d + "[clack];"
        "aevalsrc='0.7*exp(-60*mod(t,0.37))+0.5*exp(-80*mod(t+0.1,0.23))'" + d +
        "[strike];[clack][strike]amultiply,bandpass=f=3500:t=h:w=3000[bl];"
        "aevalsrc='" + complex + "'" + d + "[br];"
        "[fl][fr][fc][lfe][bl][br]join=inputs=6:channel_layout=5.1:"
        "map=0.0-FL|1.0-FR|2.0-FC|3.0-LFE|4.0-BL|5.0-BR";
    const std::string raw = dir.file("surround_raw.wav");
    if (run({"ffmpeg", "-v", "error", "-y", "-filter_complex", graph, "-c:a", "pcm_f32le", raw}).status != 0) return false;
    // ffmpeg writes an extensible header for six channels; ours is plain.
    try {
        write_wav(path, read_wav(raw));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}


}  // namespace test_support
