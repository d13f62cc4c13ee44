// The owner of the fuzz targets' rights stores: it holds the current identity the way the
// security context does, so that a store can be filled as different users.
#pragma once

#include "secctx/ACLOwner.h"

#include <cstdint>

namespace zelfuzz {

class TFuzzOwner : public zel::IACLOwner {
public:
    uint32_t UID = 7;
    uint32_t GID = 2000123001u;

    uint32_t GetUID() override { return UID; }
    uint32_t GetGID() override { return GID; }
    void SetIdentityValue(uint32_t, uint32_t*) override {}
};

}  // namespace zelfuzz
