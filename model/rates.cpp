#include "model/rates.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <system_error>

namespace model {

namespace {

uint64_t PerSecond(uint32_t difference, uint32_t elapsedMs) {
  return static_cast<uint64_t>(difference) * 1000U / elapsedMs;
}

// A tick writes two figures for every device, and printf's parsing of its
// format and its locale cost more than the arithmetic. std::to_chars writes
// the same characters as printf's decimal count, "%03.03f" and "%03.02f" (a
// figure is never negative and always wider than three characters).
void EndText(char (&text)[kFigureTextSize], std::to_chars_result written) {
  *(written.ec == std::errc{} ? written.ptr : text) = '\0';
}

void FormatCount(char (&text)[kFigureTextSize], uint64_t value) {
  EndText(text, std::to_chars(text, text + sizeof text - 1, value));
}

void FormatFixed(char (&text)[kFigureTextSize], double value, int decimals) {
  EndText(text,
          std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, decimals));
}

// value to the nearest multiple of 1 / scale, a tie to even, as printf rounds
// its text. A depth is a float, so its hundredfold is exact; a rate in
// megabytes never lies within the product's error of a tie (2024 and 2000
// share only the factor 8), so neither number rounds apart from its text.
double Rounded(double value, double scale) { return std::nearbyint(value * scale) / scale; }

double Megabytes(uint64_t dataRate) {
  return Rounded(static_cast<double>(dataRate) / kDataUnitsPerMegabyte, 1000.0);
}

int TruncateToInt(float value) {
  // Beyond INT_MAX the conversion would be undefined; no gauge shows it anyway.
  if (value >= static_cast<float>(INT_MAX)) {
    return INT_MAX;
  }
  return static_cast<int>(value);
}

void ComputeChannel(const driver::ChannelStatistics& previous,
                    const driver::ChannelStatistics& current, uint32_t elapsedMs,
                    ChannelFigures& channel) {
  uint32_t ioSum = 0;
  uint32_t dataSum = 0;
  for (int port = 0; port < kCountedPortCount; ++port) {
    PortFigures& figures = channel.ports[port];
    if ((current.portMask & (1U << port)) == 0) {
      continue;
    }
    const uint32_t ioDelta = current.ioCount[port] - previous.ioCount[port];
    const uint32_t dataDelta = current.dataCount[port] - previous.dataCount[port];
    ioSum += ioDelta;
    dataSum += dataDelta;
    figures.shown = true;
    figures.ioRate = PerSecond(ioDelta, elapsedMs);
    figures.dataRate = PerSecond(dataDelta, elapsedMs);
    figures.mbPerSecond = Megabytes(figures.dataRate);
    FormatFixed(figures.mbText, figures.mbPerSecond, 3);
    FormatCount(figures.ioText, figures.ioRate);
  }

  // The driver's sum grows by the queue depth at each completion; one is added
  // to the difference as the driver's figures expect.
  const uint32_t depthDelta = current.queueDepthSum - previous.queueDepthSum + 1U;
  channel.queueDepth =
      ioSum == 0 ? 0.0F : static_cast<float>(depthDelta) / static_cast<float>(ioSum);
  channel.gaugeValue = TruncateToInt(channel.queueDepth);
  channel.shownQueueDepth = Rounded(static_cast<double>(channel.queueDepth), 100.0);
  FormatFixed(channel.queueDepthText, channel.shownQueueDepth, 2);

  channel.ioRate = PerSecond(ioSum, elapsedMs);
  channel.dataRate = PerSecond(dataSum, elapsedMs);
  channel.mbPerSecond = Megabytes(channel.dataRate);
  FormatFixed(channel.mbText, channel.mbPerSecond, 3);
  FormatCount(channel.ioText, channel.ioRate);
}

}  // namespace

void ComputeTickFigures(const driver::StatisticsBlock& previous,
                        const driver::StatisticsBlock& current, TickFigures& figures) {
  figures = TickFigures{};
  figures.elapsedMs = current.timeStamp - previous.timeStamp;
  if (figures.elapsedMs == 0) {
    figures.elapsedMs = 1;
  }
  for (int c = 0; c < driver::kChannelCount; ++c) {
    ChannelFigures& channel = figures.channels[c];
    if (current.channels[c].presence == driver::kChannelAbsent) {
      continue;
    }
    channel.present = true;
    ComputeChannel(previous.channels[c], current.channels[c], figures.elapsedMs, channel);
  }
}

}  // namespace model
