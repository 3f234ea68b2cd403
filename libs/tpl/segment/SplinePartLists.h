#pragma once
// Per-part way-point lists of a spline segment: one list per part, all in
// one flat buffer reserved once, so that refilling the lists at every plan
// never allocates. Lists are appended part by part (beginPart, push); a
// list can be rewritten in place but not grown once the next part began.
// Passive value, used from its owner's thread only.
#include <cstddef>
#include <vector>

namespace v {
namespace tpl {

template <class T>
class SplinePartLists {
public:
    // A view of one part's list.
    template <class E>
    class Row {
    public:
        Row(E* data, std::size_t n) : data_(data), n_(n) {}
        std::size_t size() const { return n_; }
        bool empty() const { return n_ == 0; }
        E& operator[](std::size_t i) const { return data_[i]; }
        E* begin() const { return data_; }
        E* end() const { return data_ + n_; }
        E& back() const { return data_[n_ - 1]; }

    private:
        E* data_;
        std::size_t n_;
    };

    // Room for `parts` lists holding `entries` values together.
    SplinePartLists(std::size_t parts, std::size_t entries) : values_(entries), starts_(parts + 1, 0) {}

    void clear() { count_ = 0; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::size_t capacity() const { return starts_.size() - 1; }
    std::size_t entryCapacity() const { return values_.size(); }

    // Opens the next (empty) list; false when every list is in use.
    bool beginPart() {
        if (count_ + 1 >= starts_.size()) return false;
        starts_[count_ + 1] = starts_[count_];
        ++count_;
        return true;
    }
    // Appends to the last list; false when the buffer is full.
    bool push(const T& v) {
        if (count_ == 0 || starts_[count_] >= values_.size()) return false;
        values_[starts_[count_]++] = v;
        return true;
    }

    // List p, p < size().
    Row<T> operator[](std::size_t p) { return Row<T>(values_.data() + starts_[p], starts_[p + 1] - starts_[p]); }
    Row<const T> operator[](std::size_t p) const {
        return Row<const T>(values_.data() + starts_[p], starts_[p + 1] - starts_[p]);
    }

private:
    std::vector<T> values_;
    // starts_[p] .. starts_[p + 1]: the entries of list p.
    std::vector<std::size_t> starts_;
    std::size_t count_ = 0;
};

}  // namespace tpl
}  // namespace v
