// The library's value types: its exception, reference-counted texts and
// objects, bounds-checked arrays and lists whose iterators are disarmed when
// the node under them is erased.
#pragma once
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

namespace boxkit {

// Every failure of the library carries one fixed English text.
class exception : public std::exception {
public:
    explicit exception(const char* text) noexcept : text_(text) {}
    const char* what() const noexcept override { return text_ ? text_ : "Unknown exception"; }
private:
    const char* text_;
};

// A reference-counted, zero-terminated text. Copies share one block.
class shared_string {
public:
    shared_string() = default;
    explicit shared_string(const char* text) { assign(text); }
    shared_string(const shared_string& o) noexcept : block_(o.block_) { if (block_) ++block_->refs; }
    shared_string(shared_string&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
    shared_string& operator=(const shared_string& o) noexcept {
        if (o.block_) ++o.block_->refs;
        release();
        block_ = o.block_;
        return *this;
    }
    shared_string& operator=(shared_string&& o) noexcept {
        if (this != &o) { release(); block_ = std::exchange(o.block_, nullptr); }
        return *this;
    }
    ~shared_string() { release(); }

    // A fresh empty block owned by this handle alone.
    void reset();
    // A fresh block holding a copy of `text` (null or "" leaves the text null).
    void assign(const char* text);
    // A fresh block holding `length` bytes and a terminating zero; zero bytes
    // inside end the text for every later use.
    void assign_bytes(const char* bytes, uint32_t length);
    void release() noexcept;

    const char* c_str() const noexcept { return block_ && block_->text ? block_->text : ""; }
    bool is_empty() const noexcept { return *c_str() == 0; }
    uint32_t length() const noexcept { return static_cast<uint32_t>(std::strlen(c_str())); }
    uint32_t use_count() const noexcept { return block_ ? block_->refs : 0; }
    bool operator==(const shared_string& o) const noexcept { return std::strcmp(c_str(), o.c_str()) == 0; }

private:
    struct block { uint32_t refs; char* text; };
    block* block_ = nullptr;
};

// Base of the objects held by shared handles (tracks, fields, cover entries).
class ref_counted {
public:
    virtual ~ref_counted() = default;
    uint32_t ref_count = 0;
};

template <class T>
class shared_ref {
public:
    shared_ref() = default;
    explicit shared_ref(T* object) noexcept : p_(object) { if (p_) ++p_->ref_count; }
    shared_ref(const shared_ref& o) noexcept : p_(o.p_) { if (p_) ++p_->ref_count; }
    shared_ref(shared_ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    shared_ref& operator=(shared_ref o) noexcept { std::swap(p_, o.p_); return *this; }
    ~shared_ref() { reset(); }
    void reset() noexcept {
        if (p_ && --p_->ref_count == 0) delete p_;
        p_ = nullptr;
    }
    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
private:
    T* p_ = nullptr;
};

template <class T, class... Args>
shared_ref<T> make_shared_ref(Args&&... args) {
    return shared_ref<T>(new T(std::forward<Args>(args)...));
}

[[noreturn]] void throw_out_of_range();

// A counted array whose element access is bounds-tested.
template <class T>
class array {
public:
    uint32_t size() const noexcept { return static_cast<uint32_t>(v_.size()); }
    bool empty() const noexcept { return v_.empty(); }
    T& operator[](uint32_t i) { if (i >= v_.size()) throw_out_of_range(); return v_[i]; }
    const T& operator[](uint32_t i) const { if (i >= v_.size()) throw_out_of_range(); return v_[i]; }
    T* data() noexcept { return v_.data(); }
    const T* data() const noexcept { return v_.data(); }
    auto begin() noexcept { return v_.begin(); }
    auto end() noexcept { return v_.end(); }
    auto begin() const noexcept { return v_.begin(); }
    auto end() const noexcept { return v_.end(); }

    // Old elements go; `n` fresh ones come (nothing happens at the same count).
    void resize_discard(uint32_t n) {
        if (n == v_.size()) return;
        std::vector<T>().swap(v_);
        v_.resize(n);
    }
    // The first min(old, n) elements stay; new ones are fresh.
    void resize_keep(uint32_t n) { v_.resize(n); }
    void push_back(T value) { v_.push_back(std::move(value)); }
    void erase(uint32_t i) { if (i >= v_.size()) throw_out_of_range(); v_.erase(v_.begin() + i); }
    void clear() noexcept { std::vector<T>().swap(v_); }
    std::vector<T>& storage() noexcept { return v_; }
    const std::vector<T>& storage() const noexcept { return v_; }

private:
    std::vector<T> v_;
};

// Iterators unregister in their destructors; GCC cannot see that and warns
// about locals kept in the registry.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
// A doubly linked list whose iterators register with it: erasing a node
// clears every iterator that stands on it, so no iterator can dangle.
template <class T>
class tracked_list {
    struct node { T value; node* prev; node* next; };

public:
    class iterator {
    public:
        iterator() = default;
        iterator(const iterator& o) { attach(o.list_, o.node_); }
        iterator& operator=(const iterator& o) {
            if (this != &o) { detach(); attach(o.list_, o.node_); }
            return *this;
        }
        ~iterator() { detach(); }
        explicit operator bool() const noexcept { return node_ != nullptr; }
        T& operator*() const noexcept { return node_->value; }
        T* operator->() const noexcept { return &node_->value; }
        iterator& operator++() {
            node* next = node_ ? node_->next : nullptr;
            tracked_list* l = list_;
            detach();
            if (next) attach(l, next);
            return *this;
        }

    private:
        friend class tracked_list;
        iterator(tracked_list* l, node* n) { attach(l, n); }
        void attach(tracked_list* l, node* n) {
            if (!l || !n) return;
            list_ = l;
            node_ = n;
            rprev_ = nullptr;
            rnext_ = l->registry_;
            if (rnext_) rnext_->rprev_ = this;
            l->registry_ = this;
        }
        void detach() noexcept {
            if (!list_) return;
            if (rprev_) rprev_->rnext_ = rnext_; else list_->registry_ = rnext_;
            if (rnext_) rnext_->rprev_ = rprev_;
            list_ = nullptr;
            node_ = nullptr;
            rprev_ = rnext_ = nullptr;
        }
        tracked_list* list_ = nullptr;
        node* node_ = nullptr;
        iterator* rprev_ = nullptr;
        iterator* rnext_ = nullptr;
    };

    // Plain traversal for range-for loops that do not erase.
    class cursor {
    public:
        explicit cursor(node* n) : n_(n) {}
        T& operator*() const { return n_->value; }
        cursor& operator++() { n_ = n_->next; return *this; }
        bool operator!=(const cursor& o) const { return n_ != o.n_; }
    private:
        node* n_;
    };

    tracked_list() = default;
    tracked_list(const tracked_list& o) { for (const T& v : o) push_back_value(v); }
    tracked_list& operator=(const tracked_list& o) {
        if (this != &o) { clear(); for (const T& v : o) push_back_value(v); }
        return *this;
    }
    ~tracked_list() { destroy(); }

    uint32_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    iterator first() { return iterator(this, first_); }
    iterator last() { return iterator(this, last_); }
    cursor begin() const { return cursor(first_); }
    cursor end() const { return cursor(nullptr); }

    iterator push_back(T value) {
        return iterator(this, push_back_value(std::move(value)));
    }
    // Unlinks the node under `it`; every iterator on that node is cleared.
    void erase(iterator& it) {
        node* n = it.node_;
        if (!n || it.list_ != this) return;
        for (iterator* r = registry_; r;) {
            iterator* next = r->rnext_;
            if (r->node_ == n) r->detach();
            r = next;
        }
        (n->prev ? n->prev->next : first_) = n->next;
        (n->next ? n->next->prev : last_) = n->prev;
        --count_;
        delete n;
    }
    // Erases from `from` up to and including `to`.
    void erase_range(iterator from, iterator to) {
        node* stop = to.node_;
        while (from) {
            bool at_end = from.node_ == stop;
            iterator victim = from;
            ++from;
            erase(victim);
            if (at_end) break;
        }
    }
    void clear() { iterator it = first(); while (it) { iterator v = it; ++it; erase(v); } }
    void destroy() {
        clear();
        while (registry_) registry_->detach();
    }

private:
    node* push_back_value(T value) {
        node* n = new node{std::move(value), last_, nullptr};
        (last_ ? last_->next : first_) = n;
        last_ = n;
        ++count_;
        return n;
    }
    node* first_ = nullptr;
    node* last_ = nullptr;
    uint32_t count_ = 0;
    iterator* registry_ = nullptr;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace boxkit
