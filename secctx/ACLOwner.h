// What the rights store needs of its owner: the current identity, which it asks for at
// every call, and a way to set it (the take-over). The security context provides it.
#pragma once

#include <cstdint>
#include <memory>

namespace zel {

class IACLOwner {
public:
    virtual uint32_t GetUID() = 0;
    virtual uint32_t GetGID() = 0;
    // Id valUID or valGID (SecContext_TLB.h) selects the value to set.
    virtual void SetIdentityValue(uint32_t id, uint32_t* value) = 0;

protected:
    ~IACLOwner() = default;
};

// Stores reach their owner through this link, shared by all stores of one owner. The store
// holds no reference to the owner; the owner clears the link when it goes, so a store that
// a host still holds then acts for the anonymous identity instead of a freed owner.
struct TACLOwnerLink {
    IACLOwner* Owner = nullptr;
};
using TACLOwnerRef = std::shared_ptr<TACLOwnerLink>;

}  // namespace zel
