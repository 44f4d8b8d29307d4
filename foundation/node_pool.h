// A fixed set of nodes that carry records between a producer thread and a
// consumer thread without copying: a free list and a ready list, both oldest
// first. Records move between owners by exchanging `record` pointers.
//
// Locking (order: README "Locks"): `lock_` guards every list field (nodes,
// nodeCount, the free and ready lists, their counts, sequence); each public
// operation takes it for its own duration and calls nothing outside the
// pool while it holds it. Nodes that have been taken are owned by whoever
// took them. Any thread may call any operation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

template <typename Record>
struct VQNode {
    Record* record = nullptr;
    VQNode* prev = nullptr;
    VQNode* next = nullptr;
    int32_t listed = 0;
    int32_t number = 0;
};

template <typename Record>
class VQNodePool {
public:
    using Node = VQNode<Record>;

    VQNodePool() = default;
    ~VQNodePool() { Release(); }
    VQNodePool(const VQNodePool&) = delete;
    VQNodePool& operator=(const VQNodePool&) = delete;

    // Allocates count nodes, each with a record from makeRecord (new Record
    // when none is given), all on the free list in order. 0 on failure.
    int32_t Build(int32_t count, const std::function<Record*()>& makeRecord = {})
    {
        // The records are made before the lock is taken: makeRecord is the
        // caller's code and must not run under the pool's lock.
        Node* built = count > 0 ? new (std::nothrow) Node[count] : nullptr;
        if (built) {
            for (int32_t i = 0; i < count; ++i) {
                built[i].record = makeRecord ? makeRecord() : new (std::nothrow) Record();
                if (!built[i].record) {
                    for (int32_t j = 0; j < i; ++j)
                        delete built[j].record;
                    delete[] built;
                    built = nullptr;
                    break;
                }
            }
        }
        std::lock_guard<std::mutex> guard(lock_);
        releaseLocked();
        if (!built)
            return 0;
        nodes = built;
        nodeCount = count;
        for (int32_t i = 0; i < count; ++i) {
            built[i].number = i;
            appendLocked(&built[i], freeFirst, freeLast);
            built[i].listed = 1;
        }
        freeCount = count;
        sequence = count;
        return 1;
    }

    void Release()
    {
        std::lock_guard<std::mutex> guard(lock_);
        releaseLocked();
    }

    Node* TakeFree()
    {
        std::lock_guard<std::mutex> guard(lock_);
        Node* node = takeLocked(freeFirst, freeLast);
        if (node)
            --freeCount;
        return node;
    }

    Node* TakeReady()
    {
        std::lock_guard<std::mutex> guard(lock_);
        Node* node = takeLocked(readyFirst, readyLast);
        if (node)
            --readyCount;
        return node;
    }

    void PutReady(Node* node)
    {
        if (!node)
            return;
        std::lock_guard<std::mutex> guard(lock_);
        appendLocked(node, readyFirst, readyLast);
        ++readyCount;
    }

    void PutFree(Node* node)
    {
        if (!node)
            return;
        std::lock_guard<std::mutex> guard(lock_);
        putFreeLocked(node);
    }

    void FlushReady()
    {
        std::lock_guard<std::mutex> guard(lock_);
        while (Node* node = takeLocked(readyFirst, readyLast)) {
            --readyCount;
            putFreeLocked(node);
        }
    }

    // Takes ready nodes from the front while drop(record) holds and puts
    // them on the free list, in one hold of the lock, so the first node kept
    // never leaves its place. drop must not call into the pool.
    template <typename Pred>
    void DropReadyWhile(Pred drop)
    {
        std::lock_guard<std::mutex> guard(lock_);
        while (readyFirst && drop(static_cast<const Record&>(*readyFirst->record))) {
            Node* node = takeLocked(readyFirst, readyLast);
            --readyCount;
            putFreeLocked(node);
        }
    }

    // Calls fn(record) for every ready node, oldest first, under the lock;
    // fn must not call into the pool.
    template <typename Fn>
    void ForEachReady(Fn fn)
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (Node* node = readyFirst; node; node = node->next)
            fn(static_cast<const Record&>(*node->record));
    }

    int32_t NodeCount()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return nodeCount;
    }
    int32_t FreeCount()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return freeCount;
    }
    int32_t ReadyCount()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return readyCount;
    }
    // The number the next node put on the free list receives.
    int32_t Sequence()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return sequence;
    }

private:
    std::mutex lock_;
    int32_t nodeCount = 0;
    Node* nodes = nullptr;
    Node* freeFirst = nullptr;
    Node* freeLast = nullptr;
    Node* readyFirst = nullptr;
    Node* readyLast = nullptr;
    int32_t freeCount = 0;
    int32_t readyCount = 0;
    int32_t sequence = 0;

    static void appendLocked(Node* node, Node*& first, Node*& last)
    {
        node->next = nullptr;
        node->prev = last;
        if (last)
            last->next = node;
        else
            first = node;
        last = node;
    }

    static Node* takeLocked(Node*& first, Node*& last)
    {
        Node* node = first;
        if (!node)
            return nullptr;
        first = node->next;
        if (first)
            first->prev = nullptr;
        else
            last = nullptr;
        node->prev = node->next = nullptr;
        node->listed = 0;
        return node;
    }

    void putFreeLocked(Node* node)
    {
        appendLocked(node, freeFirst, freeLast);
        ++freeCount;
        node->number = sequence++;
    }

    void releaseLocked()
    {
        if (nodes) {
            for (int32_t i = 0; i < nodeCount; ++i)
                delete nodes[i].record;
            delete[] nodes;
        }
        nodes = nullptr;
        nodeCount = 0;
        freeFirst = freeLast = readyFirst = readyLast = nullptr;
        freeCount = readyCount = 0;
        sequence = 0;
    }
};
