// Writes the seed rights files of the rights-file fuzzer into the folder given: an empty
// store, one with holders, passwords and links, and one that names every right of every
// relation class. The store writes them itself, so the seeds follow the file as it is.
#include "platform/WideString.h"
#include "secctx/ACLRep.h"
#include "tests/fuzz/FuzzOwner.h"

#include <cstdio>
#include <memory>
#include <string>

using namespace zel;

namespace {

zelfuzz::TFuzzOwner gOwner;
const TACLOwnerRef gLink = std::make_shared<TACLOwnerLink>(TACLOwnerLink{&gOwner});

void As(uint32_t uid, uint32_t gid)
{
    gOwner.UID = uid;
    gOwner.GID = gid;
}

// Holders of three users in two subgroups, the last without texts; each user has a
// password, linked to a group and level through the user's pass record, and one pass has
// a count below zero.
void FillHoldersAndPasswords(TACLRep* store)
{
    struct THolder {
        uint32_t UID, GID;
        const char16_t* Name;
        TACBSwitches Acb;
        TACRelation Relation;
    };
    static const THolder holders[] = {{2, 2000123001u, u"jdoe", 0x03, 3},
                                      {3, 2000123002u, u"other", 0x01, 1},
                                      {4, 2000123002u, nullptr, 0x7F, 0}};
    uint32_t group = 5;
    for (const THolder& holder : holders) {
        As(holder.UID, holder.GID);
        if (holder.Name)
            store->SetAutor(holder.Name);
        store->GrantRead(holder.Relation, 0, 0);
        store->SetPassword(holder.Name ? holder.Name : u"", u"pw", holder.Acb, holder.Relation);
        store->GrantDelete(0, group++, holder.Relation);
    }
    store->PassAt(1)->COUNT = -4;
}

void FillEveryRight(TACLRep* store)
{
    As(7, 2000123001u);
    store->SetLicenseeName(u"Licensee");
    store->SetAutor(u"Author");
    store->SetComment(u"A comment");
    for (TACRelation relation = 0; relation < 4; ++relation) {
        store->GrantRead(relation, 0, 0);
        store->GrantWrite(relation, 0, 0);
        store->GrantAppend(relation, 0, 0);
        store->GrantDelete(relation, 0, 0);
        store->GrantAuthor(relation, 0, 0);
        store->GrantRedline(relation, 0, 0);
    }
}

bool Write(const std::string& folder, const char* name, void (*fill)(TACLRep*))
{
    auto store = TACLRep::Create(gLink);
    if (fill)
        fill(store.Get());
    const std::string path = folder + "/" + name;
    if (store->SaveToFile(Utf8ToUtf16(path).c_str()))
        return true;
    std::fprintf(stderr, "Could not write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const bool ok = Write(folder, "empty.acl", nullptr) && Write(folder, "holders.acl", FillHoldersAndPasswords)
                    && Write(folder, "every-right.acl", FillEveryRight);
    return ok ? 0 : 1;
}
