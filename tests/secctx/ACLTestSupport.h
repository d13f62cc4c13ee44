// A small owner for rights stores in tests: it holds the current identity the way the
// security context does, and a fixture that makes a store owned by it.
#pragma once

#include "foundation/BIXFileStream.h"
#include "platform/WideString.h"
#include "secctx/ACLRep.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace zeltest {

class TFakeOwner : public zel::IACLOwner {
public:
    uint32_t UID = 0;
    uint32_t GID = 0;
    int ThrowOnSetGID = 0;  // the n-th GID set throws (1 = the next one)

    uint32_t GetUID() override { return UID; }
    uint32_t GetGID() override { return GID; }
    void SetIdentityValue(uint32_t id, uint32_t* value) override
    {
        // Ids without bit 0x01000000 are ignored; of the rest, only the low 24 bits choose UID or
        // GID, and any other id changes nothing.
        if (!(id & 0x01000000u))
            return;
        if ((id & 0xFFFFFFu) == 0x0001FFu)
            UID = *value;
        else if ((id & 0xFFFFFFu) == 0x0002FFu) {
            // Counts down only while positive and throws before GID is written, so the old GID
            // stays. With 2, the first set stores and the second throws; later sets succeed.
            if (ThrowOnSetGID > 0 && --ThrowOnSetGID == 0)
                throw std::runtime_error("identity cannot be set");
            GID = *value;
        }
    }
};

inline std::u16string W(const std::string& text)
{
    return zel::Utf8ToUtf16(text);
}

class ACLFixture : public ::testing::Test {
protected:
    // Stores made from Link see Owner's identity through it. The destructor clears it because a
    // store may keep the shared link after Owner is destroyed.
    ACLFixture() { Link->Owner = &Owner; }
    ~ACLFixture() override { Link->Owner = nullptr; }

    void As(int32_t uid, uint32_t gid)
    {
        // A negative uid wraps through the cast, so -1 is stored as 4294967295.
        Owner.UID = static_cast<uint32_t>(uid);
        Owner.GID = gid;
    }
    zel::ComPtr<zel::TACLRep> NewStore() { return zel::TACLRep::Create(Link); }
    std::string Saved(zel::TACLRep* store)
    {
        auto stream = zel::TMemoryStream::Create();
        store->SaveToStream(stream.Get());
        return stream->Bytes();
    }
    bool Load(zel::TACLRep* store, const std::string& bytes)
    {
        auto stream = zel::TMemoryStream::Create(bytes);
        return store->LoadFromStream(stream.Get());
    }
    std::string Text(zel::TACLRep* store, void (zel::TACLRep::*get)(int32_t, uint32_t, BSTR*), int32_t uid,
                     uint32_t gid)
    {
        zel::TBStr text;
        (store->*get)(uid, gid, text.Put());
        return text.Str();
    }

    TFakeOwner Owner;
    zel::TACLOwnerRef Link = std::make_shared<zel::TACLOwnerLink>();
    // Declared after Link, so Link exists when this store is created.
    zel::ComPtr<zel::TACLRep> Store = zel::TACLRep::Create(Link);
};

}  // namespace zeltest
