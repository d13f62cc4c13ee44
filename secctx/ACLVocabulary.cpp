/*
 * Turns ACB bit sets into switch-name texts and back, and reads the group and subgroup fields out
 * of a GID's decimal text to decide how two identities relate. The ACB texts list the set bits in
 * switch order, separated by commas, and the short form keeps three letters of each name.
 * RelationOf builds on the GID fields: it compares the group first, then the subgroup, then the
 * UID.
 */
#include "secctx/ACLVocabulary.h"

#include <array>
#include <charconv>

namespace zel {

namespace {

// Index i names bit i of an ACB, so reordering this array changes every text that AcbToText writes
// and TextToAcb reads.
constexpr std::array<const char*, 7> SWITCH_NAMES = {"swRead",   "swWrite",   "swAppend", "swDelete",
                                                     "swAuthor", "swRedline", "swXtended"};

// A decimal field of the GID text: 0 when it has no digits or does not fit 32 signed bits.
int32_t DecimalField(const std::string& text, size_t from, size_t count)
{
    if (from >= text.size())
        return 0;
    const std::string_view field = std::string_view(text).substr(from, count);
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size())
        return 0;
    return value;
}

}  // namespace

std::string SwitchName(int switchNo)
{
    return switchNo >= 0 && switchNo < static_cast<int>(SWITCH_NAMES.size())
               ? SWITCH_NAMES[static_cast<size_t>(switchNo)]
               : "";
}

std::string AcbToText(TACBSwitches acb)
{
    std::string text;
    for (size_t i = 0; i < SWITCH_NAMES.size(); ++i) {
        // Bits at or above the array size are never listed; e.g. acb 5 (bits 0 and 2) gives
        // "swRead,swAppend".
        if (!((acb >> i) & 1u))
            continue;
        if (!text.empty())
            text += ',';
        text += SWITCH_NAMES[i];
    }
    return text;
}

TACBSwitches TextToAcb(const std::string& text)
{
    TACBSwitches acb = 0;
    for (size_t i = 0; i < SWITCH_NAMES.size(); ++i)
        if (text.find(SWITCH_NAMES[i]) != std::string::npos)
            acb = static_cast<TACBSwitches>(acb | (1u << i));
    return acb;
}

std::string AcbToShortText(TACBSwitches acb)
{
    const std::string full = AcbToText(acb);
    std::string text;
    size_t start = 0;
    while (start < full.size()) {
        size_t end = full.find(',', start);
        if (end == std::string::npos)
            end = full.size();
        const std::string_view item = std::string_view(full).substr(start, end - start);
        if (!text.empty())
            text += ',';
        // Keeps the three letters after the "sw" prefix, e.g. "swAppend" becomes "App".
        text += item.size() > 2 ? item.substr(2, 3) : std::string_view();
        start = end + 1;
    }
    return text;
}

std::string TextOrNil(const TRecordText& text)
{
    return text ? *text : "-nil-";
}

int32_t GroupOfGID(uint32_t gid)
{
    const std::string text = std::to_string(gid);
    // The decimal text of a uint32_t is never empty, so text[0] exists. After a leading 1 the
    // group is the next five digits, after a 2 the next six, e.g. 2000042007 gives 42.
    switch (text[0]) {
    case '1': return DecimalField(text, 1, 5);
    case '2': return DecimalField(text, 1, 6);
    default: return UNDEFINED_GROUP;
    }
}

int32_t SubgroupOfGID(uint32_t gid)
{
    const std::string text = std::to_string(gid);
    // The subgroup is everything from the eighth digit on, e.g. 2000042007 gives 7. Any other GID
    // is read whole, so 0 gives 0, and values above the int32_t range also give 0.
    if (text[0] == '1' || text[0] == '2')
        return DecimalField(text, 7, std::string::npos);
    return DecimalField(text, 0, std::string::npos);
}

TACRelation RelationOf(int32_t uid, uint32_t gid, int32_t curUID, uint32_t curGID)
{
    // 3 means another group, 1 the same group but another subgroup, 2 the same subgroup but
    // another UID, and 0 the same UID too. Whole GIDs are never compared, so two GIDs with equal
    // fields count as one.
    if (!SameGroup(gid, curGID))
        return 3;
    if (!SameSubgroup(gid, curGID))
        return 1;
    return uid == curUID ? 0 : 2;
}

}  // namespace zel
