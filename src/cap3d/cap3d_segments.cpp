// Reading a large text file on several threads. The file is cut into
// segments after closing tags of media and conductors; the segments after the
// first are read ahead by the team, each into a store of its own, while the
// calling thread reads the first segment and then joins the others in file
// order. A segment read ahead is only a guess at what the one-pass read would
// do there, so it is taken only when the read before it ended in the state
// that segment's read started from, and it gave up at anything that could
// have come out otherwise; every other segment is read again, in order, by
// the calling thread, which is the one-pass read itself.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "cap3d/cap3d_parser.h"
#include "support/logger.h"
#include "support/thread_pool.h"
#include "support/writer.h"

namespace tolvar {

struct Cap3dParser::segment {
    long long begin = 0;
    long long end = -1;  // -1: up to the end of the file
    // free -> reading (a team member reads it ahead) -> read; or free -> taken
    // (the joining thread reads it itself).
    enum : int { free = 0, reading = 1, read = 2, taken = 3 };
    std::atomic<int> status{free};
    std::unique_ptr<struct circuit_layout::raw> raw;
    std::unique_ptr<Cap3dParser> reader;  // null unless the read ahead can be joined
};

namespace {

// The closing tags that leave a layout outside every element.
constexpr const char* segment_tags[] = {"</conductor>", "</medium>"};

// The offset just after the separator that ends the first "</conductor>" or
// "</medium>" word starting in [from, limit), or -1. Whether the tag lies in
// a comment is not known here; the join finds out.
long long next_boundary(std::FILE* file, long long from, long long limit) {
    constexpr std::size_t window_size = 1 << 16;
    constexpr std::size_t longest = 13;  // "</conductor>" and its separator
    std::vector<char> window(window_size);
    // Each window starts one byte early, for the separator before the tag.
    for (long long at = std::max(from, 1LL); at < limit;) {
        if (std::fseek(file, static_cast<long>(at - 1), SEEK_SET) != 0) return -1;
        const std::size_t n = std::fread(window.data(), 1, window_size, file);
        if (n <= longest + 1) return -1;
        for (std::size_t i = 1; i + longest <= n && at + static_cast<long long>(i) - 1 < limit; ++i) {
            if (window[i] != '<' || !Cap3dParser::isSeparator(window[i - 1])) continue;
            for (const char* tag : segment_tags) {
                const std::size_t length = std::strlen(tag);
                if (std::memcmp(window.data() + i, tag, length) == 0 &&
                    Cap3dParser::isSeparator(window[i + length]))
                    return at - 1 + static_cast<long long>(i + length + 1);
            }
        }
        at += static_cast<long long>(n - longest - 1);
    }
    return -1;
}

}  // namespace

void Cap3dParser::readAhead(segment& s, const std::string& path, bool last) const {
    s.raw = std::make_unique<struct circuit_layout::raw>();
    auto reader = std::make_unique<Cap3dParser>(*s.raw, ncuts_, enable_floating_, manhattan_approximation_);
    reader->ahead_ = true;
    reader->chunk_size_ = chunk_size_;
    reader->state_ = inside_bit;
    bool ok = false;
    try {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
        ok = file && std::fseek(file.get(), static_cast<long>(s.begin), SEEK_SET) == 0 &&
             reader->readTextRange(file.get(), s.end) && !std::ferror(file.get());
    } catch (...) {
        ok = false;
    }
    const Cap3dParser& r = *reader;
    if (ok && last)
        ok = r.closed_ && r.state_ == 0;
    else if (ok)
        ok = r.words_.empty() && r.comment_state_ == 0 && r.state_ == inside_bit && !r.closed_ &&
             r.previous_ != '/' && r.previous_ != '*';
    if (ok) {
        s.reader = std::move(reader);
    } else {
        reader.reset();
        s.raw.reset();
    }
}

void Cap3dParser::joinSegment(Cap3dParser& ahead) {
    struct circuit_layout::raw& from = ahead.raw_;
    // A medium's or conductor's blocks follow one another in the store, in the
    // order of the media and conductors, so moving them net by net keeps the
    // stores' order.
    for (medium_net& m : from.medium_store) {
        medium_net& net = raw_.medium_store.emplace_back(std::move(m));
        for (medium_block*& b : net.blocks) {
            medium_block& moved = raw_.medium_block_store.emplace_back(std::move(*b));
            moved.medium = &net;
            b = &moved;
        }
    }
    const std::size_t base = raw_.block_store.size();
    for (wire_net& n : from.net_store) {
        wire_net& net = raw_.net_store.emplace_back(std::move(n));
        for (wire_block*& b : net.blocks) {
            wire_block& moved = raw_.block_store.emplace_back(std::move(*b));
            moved.net = &net;
            b = &moved;
        }
    }
    for (const pending_layer& p : ahead.ahead_layers_)
        raw_.block_store[base + p.block].layer = layerIdOf(p.name);
    for (std::string& task : ahead.ahead_tasks_) raw_.tasks.emplace(std::move(task));

    if (ahead.medium_name_set_) medium_name_ = ahead.medium_name_;
    if (ahead.medium_permittivity_set_) medium_permittivity_ = ahead.medium_permittivity_;
    if (ahead.conductor_name_set_) conductor_name_ = ahead.conductor_name_;
    if (ahead.conductor_opened_) conductor_floating_ = ahead.conductor_floating_;
    parsed_any_ = parsed_any_ || ahead.parsed_any_;
    state_ = ahead.state_;
    closed_ = ahead.closed_;
    comment_state_ = 0;
    previous_ = 0;
    words_.clear();
    carried_.clear();
    carried_offsets_.clear();
    carried_lines_.clear();
    carried_bytes_ = 0;
}

bool Cap3dParser::parseTextInSegments(std::FILE* file, const std::string& path, long long size) {
    std::vector<long long> cuts{0};
    const long long wanted = std::min<long long>(size / static_cast<long long>(segment_size_), 4096);
    for (long long j = 1; j < wanted; ++j) {
        const long long nominal = size / wanted * j;
        if (nominal <= cuts.back()) continue;
        const long long at =
            next_boundary(file, nominal, std::min(size, nominal + static_cast<long long>(segment_size_)));
        if (at > cuts.back() && at < size) cuts.push_back(at);
    }
    std::clearerr(file);
    std::rewind(file);

    const std::size_t count = cuts.size();
    std::unique_ptr<segment[]> segments(new segment[count]);
    for (std::size_t k = 0; k < count; ++k) {
        segments[k].begin = cuts[k];
        segments[k].end = k + 1 < count ? cuts[k + 1] : -1;
    }

    resetTextState();
    segments_joined_ = 0;

    std::atomic<std::size_t> next{1};
    std::atomic<bool> stop{false};
    // Segments the joining thread is done with. A member reads at most
    // `lead` segments beyond it, one per thread, so that the stores read
    // ahead, which the layout's own store duplicates until they are joined,
    // stay a few segments' worth.
    std::atomic<std::size_t> done{0};
    const std::size_t lead = static_cast<std::size_t>(threads_);
    bool result = false;
    // Segments joined, whose emptied stores the team members free while the
    // joining thread goes on; `joining` stays set until it is done.
    std::mutex emptied_lock;
    std::condition_variable emptied_ready;
    std::vector<std::size_t> emptied;
    bool joining = true;
    // With other members in the team every segment after the first is read
    // ahead; alone, the joining thread reads them all itself.
    const auto join_all = [&](bool helped) -> bool {
        for (std::size_t k = 0; k < count; done.store(++k), done.notify_all()) {
            segment& s = segments[k];
            int status = segment::free;
            const bool took = k == 0 || (!helped && s.status.compare_exchange_strong(status, segment::taken));
            if (!took) {
                while ((status = s.status.load()) != segment::read) s.status.wait(status);
            }
            const bool canonical = words_.empty() && carried_.empty() && comment_state_ == 0 &&
                                   state_ == inside_bit && !closed_ && previous_ != '/' && previous_ != '*';
            if (!took && s.reader && canonical) {
                joinSegment(*s.reader);
                ++segments_joined_;
                {
                    std::lock_guard<std::mutex> guard(emptied_lock);
                    emptied.push_back(k);
                }
                emptied_ready.notify_one();
                continue;
            }
            s.reader.reset();
            s.raw.reset();
            std::clearerr(file);
            if (std::fseek(file, static_cast<long>(s.begin), SEEK_SET) != 0 || !readTextRange(file, s.end))
                return false;
            if (std::ferror(file)) return readFailure();
        }
        return finishText(parsed_any_);
    };
    const auto finish_joining = [&]() {
        stop.store(true);
        done.store(count);
        done.notify_all();
        {
            std::lock_guard<std::mutex> guard(emptied_lock);
            joining = false;
        }
        emptied_ready.notify_all();
    };
    // Frees the stores of joined segments; with `wait`, until the joining
    // thread is done.
    const auto free_emptied = [&](bool wait) {
        for (;;) {
            std::size_t k;
            {
                std::unique_lock<std::mutex> guard(emptied_lock);
                if (wait) emptied_ready.wait(guard, [&] { return !emptied.empty() || !joining; });
                if (emptied.empty()) return;
                k = emptied.back();
                emptied.pop_back();
            }
            segments[k].reader.reset();
            segments[k].raw.reset();
        }
    };
    sea::thread_pool::temporary_run(threads_, [&](int member) {
        if (member != 0) {
            while (!stop.load()) {
                free_emptied(false);
                const std::size_t k = next.fetch_add(1);
                if (k >= count) break;
                for (std::size_t d = done.load(); k >= d + lead; d = done.load()) done.wait(d);
                if (stop.load()) break;
                segment& s = segments[k];
                int status = segment::free;
                if (!s.status.compare_exchange_strong(status, segment::reading)) continue;
                try {
                    readAhead(s, path, k + 1 == count);
                } catch (...) {
                    // The segment is read again in order, where the failure,
                    // if it recurs, is reported.
                    s.reader.reset();
                    s.raw.reset();
                }
                // Always: the joining thread waits for it.
                s.status.store(segment::read);
                s.status.notify_all();
            }
            // Nothing left to read: free the stores of the segments still
            // to be joined.
            free_emptied(true);
            return;
        }
        try {
            result = join_all(sea::thread_pool::team_size() > 1);
        } catch (...) {
            finish_joining();
            throw;
        }
        finish_joining();
    });
    return result;
}

}  // namespace tolvar
