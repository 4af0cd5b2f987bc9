#include "waveform_plot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace brimtone::host {

namespace {

constexpr double kLeft = 70.0;      // room for the amplitude labels
constexpr double kTop = 40.0;       // room for the title
constexpr double kPanelHeight = 180.0;
constexpr double kPanelGap = 30.0;
constexpr double kGainHeight = 120.0;
constexpr double kAxisHeight = 45.0;

std::string escapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// 1, 2 or 5 times a power of ten, so that about eight ticks fit.
double tickStep(double seconds) {
    const double rough = seconds / 8.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= rough) return m * power;
    }
    return 10.0 * power;
}

}  // namespace

WaveformPlot::WaveformPlot(std::int64_t totalFrames, int sampleRate, int columnCount)
    : total(std::max<std::int64_t>(totalFrames, 1)), rate(sampleRate), columns(columnCount) {
    for (Envelope* e : {&input, &output, &gain}) {
        e->low.assign(static_cast<std::size_t>(columns), std::numeric_limits<double>::infinity());
        e->high.assign(static_cast<std::size_t>(columns), -std::numeric_limits<double>::infinity());
    }
}

template <typename T>
void WaveformPlot::add(Envelope& envelope, std::int64_t& position, const T* const* planar, std::int64_t frames,
                       int channels) {
    for (std::int64_t i = 0; i < frames; ++i, ++position) {
        const std::int64_t column = std::min<std::int64_t>(position * columns / total, columns - 1);
        const auto c = static_cast<std::size_t>(column);
        for (int ch = 0; ch < channels; ++ch) {
            const double v = static_cast<double>(planar[ch][i]);
            if (!std::isfinite(v)) continue;
            envelope.low[c] = std::min(envelope.low[c], v);
            envelope.high[c] = std::max(envelope.high[c], v);
        }
    }
}

void WaveformPlot::addGain(std::int64_t frame, std::int64_t frames, double db) {
    if (frames <= 0 || std::isnan(db)) return;
    hasGain = true;
    const auto columnOf = [&](std::int64_t k) { return std::min<std::int64_t>(k * columns / total, columns - 1); };
    const std::int64_t last = columnOf(frame + frames - 1);
    for (std::int64_t column = columnOf(frame); column <= last; ++column) {
        const auto c = static_cast<std::size_t>(column);
        gain.low[c] = std::min(gain.low[c], db);
        gain.high[c] = std::max(gain.high[c], db);
    }
}

template void WaveformPlot::add<float>(Envelope&, std::int64_t&, const float* const*, std::int64_t, int);
template void WaveformPlot::add<double>(Envelope&, std::int64_t&, const double* const*, std::int64_t, int);

std::string WaveformPlot::panel(const Envelope& envelope, const std::string& label, double top, double height,
                                double range, const std::string& unit, const std::string& colour) const {
    std::ostringstream svg;
    svg.precision(5);
    const double middle = top + height / 2.0;
    const double scale = height / 2.0 / (1.05 * range);  // +-range stays inside the frame
    const auto y = [&](double v) { return middle - std::clamp(v, -1.05 * range, 1.05 * range) * scale; };

    svg << "<rect x='" << kLeft << "' y='" << top << "' width='" << columns << "' height='" << height
        << "' fill='#fafafa' stroke='#999'/>\n";
    for (double v : {range, range / 2.0, 0.0, -range / 2.0, -range}) {
        svg << "<line x1='" << kLeft << "' x2='" << kLeft + columns << "' y1='" << y(v) << "' y2='" << y(v)
            << "' stroke='" << (v == 0.0 ? "#bbb" : "#e2e2e2") << "'/>\n";
        svg << "<text x='" << kLeft - 6 << "' y='" << y(v) + 4 << "' text-anchor='end' font-size='11'>"
            << (v > 0.0 && !unit.empty() ? "+" : "") << v << unit << "</text>\n";
    }

    // Upper edge left to right, lower edge back, for each run of columns
    // that received samples.
    int c = 0;
    while (c < columns) {
        const auto at = [&](int k) { return static_cast<std::size_t>(k); };
        if (envelope.low[at(c)] > envelope.high[at(c)]) {
            ++c;
            continue;
        }
        int end = c;
        while (end < columns && envelope.low[at(end)] <= envelope.high[at(end)]) ++end;
        svg << "<polygon fill='" << colour << "' stroke='" << colour << "' stroke-width='0.6' points='";
        for (int k = c; k < end; ++k) svg << kLeft + k << ',' << y(envelope.high[at(k)]) << ' ';
        for (int k = end - 1; k >= c; --k) svg << kLeft + k + 1 << ',' << y(envelope.low[at(k)]) << ' ';
        svg << "'/>\n";
        c = end;
    }
    // The label last, on a light patch so the waveform cannot hide it.
    svg << "<rect x='" << kLeft + 3 << "' y='" << top + 3 << "' width='" << 9 * label.size() + 8
        << "' height='18' fill='white' fill-opacity='0.8'/>\n";
    svg << "<text x='" << kLeft + 7 << "' y='" << top + 16 << "' font-size='13' font-weight='bold'>"
        << escapeXml(label) << "</text>\n";
    return svg.str();
}

std::string WaveformPlot::svg(const std::string& title) const {
    const double width = kLeft + columns + 30.0;
    const double outputTop = kTop + kPanelHeight + kPanelGap;
    const double gainTop = outputTop + kPanelHeight + kPanelGap;
    const double axisTop = hasGain ? gainTop + kGainHeight : outputTop + kPanelHeight;
    const double height = axisTop + kAxisHeight;
    const double seconds = static_cast<double>(total) / rate;

    std::ostringstream svg;
    svg.precision(6);
    svg << "<?xml version='1.0' encoding='UTF-8'?>\n"
        << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height
        << "' viewBox='0 0 " << width << ' ' << height << "' font-family='sans-serif'>\n"
        << "<rect width='100%' height='100%' fill='white'/>\n"
        << "<text x='" << kLeft << "' y='25' font-size='15'>" << escapeXml(title) << "</text>\n";
    svg << panel(input, "Input", kTop, kPanelHeight, 1.0, "", "#3b6ea8");
    svg << panel(output, "Output", outputTop, kPanelHeight, 1.0, "", "#c0502a");
    if (hasGain) {
        // The smallest of these scales that holds every reading.
        double loudest = 0.0;
        for (int c = 0; c < columns; ++c) {
            const auto k = static_cast<std::size_t>(c);
            if (gain.low[k] <= gain.high[k]) loudest = std::max({loudest, std::fabs(gain.low[k]), std::fabs(gain.high[k])});
        }
        double range = 96.0;
        for (double r : {6.0, 12.0, 24.0, 48.0}) {
            if (loudest <= r) {
                range = r;
                break;
            }
        }
        svg << panel(gain, "Gain (dB)", gainTop, kGainHeight, range, " dB", "#4a8a3a");
    }

    const double step = tickStep(seconds);
    for (int k = 0;; ++k) {
        const double t = k * step;
        if (t > seconds + 1e-9) break;
        const double x = kLeft + t / seconds * columns;
        svg << "<line x1='" << x << "' x2='" << x << "' y1='" << axisTop << "' y2='" << axisTop + 6
            << "' stroke='#555'/>\n";
        svg << "<text x='" << x << "' y='" << axisTop + 20 << "' text-anchor='middle' font-size='11'>" << t
            << "</text>\n";
    }
    svg << "<text x='" << kLeft + columns / 2.0 << "' y='" << axisTop + 38
        << "' text-anchor='middle' font-size='12'>time (s)</text>\n";
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace brimtone::host
