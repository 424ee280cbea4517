// The channel id of the service key: "CLAIM" asks the recorder for a new channel, "MIGRATE" for
// the older product's channel, and any other id names a channel the recorder granted. The service
// decides by it whether to claim; the wizard reads it back to learn what a setup run achieved.
#pragma once

#include <cstdint>
#include <string_view>

struct ChannelId {
    static constexpr std::string_view kClaimNew = "CLAIM";
    static constexpr std::string_view kMigrate = "MIGRATE";

    // The service logs in with this id as it stands: no claim, reclaim or migration is pending.
    // Exact comparisons; an empty id counts as usable.
    static bool isUsable(std::string_view id, std::uint32_t claimExistingChannel) {
        return id != kClaimNew && id != kMigrate && claimExistingChannel == 0;
    }
};
