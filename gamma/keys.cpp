// The channel keys as a table, looked up in order.
#include "gamma/keys.h"

#include "app/window_system.h"

namespace {

enum class Channel { Red, Green, Blue };

struct ChannelKey {
    std::int16_t code;
    Channel channel;
    int step;
};

constexpr ChannelKey kChannelKeys[] = {
    {VK_INSERT, Channel::Red, +1},  {VK_DELETE, Channel::Red, -1}, {VK_HOME, Channel::Green, +1},
    {VK_END, Channel::Green, -1},   {VK_PRIOR, Channel::Blue, +1}, {VK_NEXT, Channel::Blue, -1},
};

constexpr int kHighest = 99;
constexpr int kLowest = -99;

}  // namespace

void StepChannelSetting(std::int16_t key_code, std::int16_t& red, std::int16_t& green, std::int16_t& blue) {
    for (const ChannelKey& key : kChannelKeys) {
        if (key.code != key_code) continue;
        std::int16_t& setting = key.channel == Channel::Red ? red : key.channel == Channel::Green ? green : blue;
        const int stepped = setting + key.step;
        // Raising only tests the upper limit and lowering only the lower one.
        if (key.step > 0)
            setting = static_cast<std::int16_t>(stepped >= kHighest ? kHighest : stepped);
        else
            setting = static_cast<std::int16_t>(stepped <= kLowest ? kLowest : stepped);
        return;
    }
}
