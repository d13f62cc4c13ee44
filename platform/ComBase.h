// COM-style base: a counted-reference smart pointer, the reference count that every object
// behind an interface shares, and the one implementation of IUnknown for such objects.
#pragma once

#include "include/KoraTypes.h"

#include <atomic>
#include <type_traits>
#include <utility>

namespace zel {

// Holds one reference to an interface, released when the holder goes.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(T* p) : FPtr(p)
    {
        if (FPtr)
            FPtr->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.FPtr) {}
    ComPtr(ComPtr&& other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other)
    {
        Assign(other.FPtr);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        if (this != &other) {
            Reset();
            FPtr = std::exchange(other.FPtr, nullptr);
        }
        return *this;
    }
    ComPtr& operator=(T* p)
    {
        Assign(p);
        return *this;
    }

    // Takes over a reference the caller already owns (an out-argument's result).
    static ComPtr Attach(T* p)
    {
        ComPtr r;
        r.FPtr = p;
        return r;
    }
    T* Detach() { return std::exchange(FPtr, nullptr); }

    // For out-arguments: releases what is held and hands out the slot.
    T** Put()
    {
        Reset();
        return &FPtr;
    }

    void Reset()
    {
        if (T* old = std::exchange(FPtr, nullptr))
            old->Release();
    }

    T* Get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }
    bool operator==(const ComPtr& other) const { return FPtr == other.FPtr; }

    template <class U>
    ComPtr<U> As() const
    {
        ComPtr<U> result;
        if (FPtr)
            FPtr->QueryInterface(U::iid, reinterpret_cast<void**>(result.Put()));
        return result;
    }

private:
    void Assign(T* p)
    {
        if (p)
            p->AddRef();
        Reset();
        FPtr = p;
    }

    T* FPtr = nullptr;
};

// The reference count of an object behind interfaces. The object frees itself when the
// last reference goes; TComObject below forwards AddRef/Release of its interface here.
class TRefCounted {
public:
    TRefCounted() = default;
    TRefCounted(const TRefCounted&) = delete;
    TRefCounted& operator=(const TRefCounted&) = delete;

    uint32_t DoAddRef() { return ++FRefCount; }
    uint32_t DoRelease()
    {
        const uint32_t count = --FRefCount;
        if (count == 0)
            delete this;
        return count;
    }
    uint32_t RefCount() const { return FRefCount.load(); }

protected:
    virtual ~TRefCounted() = default;

private:
    std::atomic<uint32_t> FRefCount{0};
};

// The IUnknown of an object behind an interface: QueryInterface, AddRef and Release for
// the interface Itf it implements and the interfaces Also that Itf derives from (IVANT for
// IVantClient). QueryInterface answers IUnknown and each of them with the one Itf pointer.
// An object of the library that counts in the library's live objects (those decide whether
// the library may be unloaded) passes that count to the constructor; it leaves the count
// last, once all of the object is gone.
template <class Itf, class... Also>
class TComObject : public TRefCounted, public Itf {
    static_assert((std::is_base_of_v<Also, Itf> && ...), "Also lists interfaces that Itf derives from");

public:
    HRESULT QueryInterface(const IID& riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IUnknown::iid || riid == Itf::iid || ((riid == Also::iid) || ...)) {
            *object = static_cast<Itf*>(this);
            DoAddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return DoAddRef(); }
    uint32_t Release() override { return DoRelease(); }

protected:
    TComObject() = default;
    explicit TComObject(std::atomic<int32_t>* liveCount) : FLiveCount(liveCount)
    {
        if (FLiveCount)
            FLiveCount->fetch_add(1);
    }
    ~TComObject() override
    {
        if (FLiveCount)
            FLiveCount->fetch_sub(1);
    }

private:
    std::atomic<int32_t>* FLiveCount = nullptr;
};

// Fills an interface out-argument with one reference for the caller; the variable is
// taken as empty, as the interfaces ask.
template <class T>
void SetOutItf(T** out, T* value)
{
    if (!out)
        return;
    *out = value;
    if (value)
        value->AddRef();
}

// Stores an interface into a caller's variable by the interface-assignment rule: the new
// value gets a reference for the caller, the old value is released.
template <class T>
void AssignInterface(T** variable, T* value)
{
    if (!variable)
        return;
    T* old = *variable;
    SetOutItf(variable, value);
    if (old)
        old->Release();
}

}  // namespace zel
