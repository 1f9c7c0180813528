#pragma once
/// The consumer's own core/core.hpp: its name is also the name of an mvx
/// header, which the consumer reaches as "mvx/core/core.hpp".

inline constexpr const char* kConsumerCoreName = "consumer core";
