// Exception safety of JSON values under allocation failure. This file replaces
// the global operator new, so it must stay a test program of its own.
#include "core/json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {
std::atomic<long> live{0};     // allocations not yet freed
std::atomic<long> fail_in{-1}; // counts down to the allocation that fails; -1: none
long armed_at = 0;
void arm() { fail_in = armed_at; }
void disarm() { fail_in = -1; }
} // namespace

void *operator new(std::size_t n) {
    if (fail_in.load() >= 0 && fail_in.fetch_sub(1) == 0) throw std::bad_alloc();
    void *p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    ++live;
    return p;
}
void *operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void *p) noexcept {
    if (p) --live, std::free(p);
}
void operator delete[](void *p) noexcept { ::operator delete(p); }
void operator delete(void *p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { ::operator delete(p); }

namespace {

using json::Value;

const std::string kLong = "a text of more than fourteen bytes";

// Runs round() with allocation k after its arm() failing, for k = 0, 1, ...
// until it succeeds; after each round everything it made must be freed.
void sweep(const char *what, const std::function<void()> &round) {
    (void)json::parse(R"([{"a":1}])"); // the reader's per-thread scratch stacks stay: make them first
    for (armed_at = 0; armed_at < 500; ++armed_at) {
        const long before = live.load();
        bool threw = false;
        try {
            round();
        } catch (const std::bad_alloc &) {
            threw = true;
        }
        disarm();
        EXPECT_EQ(live.load(), before) << what << ": allocation " << armed_at << " failed";
        if (!threw) return;
    }
}

TEST(JsonAllocationFailure, CopiesFreeWhatTheyMadeWhenTheyFail) {
    sweep("Array copy", [] {
        json::Array a{Value(kLong + "1"), Value(kLong + "2"), Value(kLong + "3")};
        arm();
        json::Array b = a;
        disarm();
    });
    sweep("Object copy", [] {
        json::Object o;
        for (int i = 0; i < 3; ++i) o.set("k" + std::to_string(i), Value(kLong + std::to_string(i)));
        arm();
        json::Object c = o;
        disarm();
    });
    sweep("Array{...}", [] {
        Value x(kLong + "1"), y(kLong + "2");
        arm();
        json::Array a{x, y};
        disarm();
    });
}

TEST(JsonAllocationFailure, AFailedMoveOutOfADocumentKeepsNoHoldOnItsArena) {
    const std::string text = R"([[1,")" + kLong + R"("],{"a":")" + kLong + R"("}])";
    sweep("move out of a document", [&] {
        Value doc = *json::parse(text);
        arm();
        Value list = std::move(doc.as_array()[0]);
        Value object = std::move(doc.as_array()[1]);
        disarm();
    });
    sweep("parse", [&] {
        arm();
        auto r = json::parse(text); // the top-level value's own block is the last allocation
        disarm();
    });
}

// After a failed append into an indexed object, the object must still find
// every member it holds (else a later set appends the same key again).
TEST(JsonAllocationFailure, AFailedAppendLeavesEveryMemberFindable) {
    for (long k = 0; k < 50; ++k) {
        json::Object o;
        for (int i = 0; i < 100; ++i) o.append("k" + std::to_string(i), i);
        armed_at = k;
        bool threw = false;
        try {
            arm();
            o.append("new key", 1);
        } catch (const std::bad_alloc &) {
            threw = true;
        }
        disarm();
        for (const json::Member &m : o) ASSERT_EQ(o.find(m.key), &m.value) << "allocation " << k << ": " << m.key.view();
        if (!threw) break;
    }
}

} // namespace
