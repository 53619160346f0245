#include "replica_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "tavrouimain.h"
#include "utils.h"

namespace {

class solo_link final : public polish_link {
 public:
  int rank() const override { return 0; }
  int ranks() const override { return 1; }
  void all_gather(const double* mine, int count, double* all) override {
    std::copy(mine, mine + count, all);
  }
  void broadcast(void* /*data*/, size_t /*bytes*/, int /*root*/) override {}
  void gather(const void* mine, size_t bytes, void* all, int /*root*/) override {
    std::memcpy(all, mine, bytes);
  }
};

polish_link& link_or_solo(polish_link* link, std::unique_ptr<polish_link>* solo) {
  if (link) return *link;
  *solo = std::make_unique<solo_link>();
  return **solo;
}

}  // namespace

exchange_driver::exchange_driver(const exchange_config& config, exchange_search& search)
    : config_(config),
      search_(search),
      link_(link_or_solo(config.link, &solo_)),
      ranks_(link_.ranks()),
      threads_(config.replicas > 0 ? config.replicas : ranks_ * std::max(1, config.threads)),
      local_(threads_ / ranks_),
      base_(link_.rank() * local_),
      workers_(std::max(1, std::min(config.threads, local_))),
      exchange_rng_(chain_seed(config.seed, 0xfffff)),
      barrier_(workers_),
      per_round_(config.round_moves),
      round_moves_(config.round_moves) {
  if (threads_ % ranks_ != 0) {
    if (link_.rank() == 0)
      tv_error("%d replicas do not share out evenly over %d processes.", threads_, ranks_);
    tv_quit(1);
  }
  for (int t = 0; t < threads_; t++) slot_of_.push_back(t), at_slot_.push_back(t);
  temperature_.assign(threads_, 0);
  tried_.assign(threads_, 0);
  taken_.assign(threads_, 0);
  figures_.assign((size_t)threads_ * kFigures + (size_t)ranks_ * kHeader, 0);
  fitness_.assign(threads_, 0);
  best_.assign(threads_, 0);
  worth_.assign(threads_, 0);
  moves_.assign(threads_, 0);
}

void exchange_driver::start() {
  started_ = steady::now();
  plan();
  if (config_.iterations > 0) rounds_ = (config_.iterations + per_round_ - 1) / per_round_;
  std::fill(worth_.begin(), worth_.end(), unit_);
  set_temperatures(0);
  report_.start_cold = temperature_[0];
  report_.start_hot = temperature_[threads_ - 1];
}

void exchange_driver::run() {
  report_.end_cold = temperature_[0];
  report_.end_hot = temperature_[threads_ - 1];
  last_save_ = elapsed();
  run_workers(workers_, [&](int w) {
    // Worker w runs replicas w, w + workers_, ... in turn; with a time
    // budget each gets an equal share of the round.
    const int mine = (local_ - w + workers_ - 1) / workers_;
    try {
      for (;;) {
        for (int i = 0; i < mine; i++) {
          const int t = w + i * workers_;
          steady::time_point until = deadline_;
          if (mine > 1)
            until -= std::chrono::duration_cast<steady::duration>(
                std::chrono::duration<double>(round_seconds_ * (mine - 1 - i) / mine));
          search_.run_replica(t, round_moves_, temperature_[slot_of_[base_ + t]], bar_,
                              config_.iterations > 0 ? nullptr : &until);
        }
        barrier_.arrive_and_wait([&] {
          try {
            between_rounds();
          } catch (...) {
            done_ = true;  // the other threads leave too
            throw;
          }
        });
        if (done_) break;
      }
    } catch (const std::bad_alloc&) {
      search_.out_of_memory();
    }
  });
  report_.rounds = round_;
  report_.run_seconds = elapsed();
  report_.moves = 0;
  for (long long m : moves_) report_.moves += m;
}

int exchange_driver::best_replica() const {
  int w = 0;
  for (int g = 1; g < threads_; g++)
    if (best_[g] > best_[w]) w = g;
  return w;
}

double exchange_driver::elapsed() const {
  return std::chrono::duration<double>(steady::now() - started_).count();
}

// The cooling in units of what one conserved pair is worth at the input,
// from the acceptance of worsening moves measured there by replica 0
// (whose rank sends what it found to the others).
void exchange_driver::plan() {
  double found[3] = {0, 0, 0};  // temperature at the input, typical loss, pair worth
  if (base_ == 0) {
    const exchange_start s = search_.calibrate();
    found[0] = s.temperature, found[1] = s.typical, found[2] = s.pair_worth;
  }
  link_.broadcast(found, sizeof found, 0);
  const double t_input = found[0], typical = found[1];
  unit_ = found[2];
  rescale_ = unit_ > 0;
  if (!(unit_ > 0)) unit_ = typical;  // no edge part: the typical move sets the scale
  // A move budget gets at least about a hundred rounds of exchanges.
  const long long most = config_.round_moves;
  per_round_ = most;
  if (config_.iterations > 0)
    per_round_ = std::min(most, std::max(config_.min_round_moves, config_.iterations / 100));
  round_moves_ = std::min(per_round_, config_.iterations > 0 ? config_.iterations : per_round_);
  // A time budget has rounds of equal time instead: a replica whose thread
  // the machine holds back makes fewer moves instead of stalling the rest.
  if (config_.iterations <= 0) {
    round_moves_ = 100 * most;
    round_seconds_ = std::min(config_.round_seconds, config_.seconds / 30);
    next_deadline();
  }
  if (!(unit_ > 0)) {
    greedy_ = true;
    return;
  }
  // No move loses anything at the input (nothing conserved yet): start
  // where losing one pair is accepted with kAcceptHot.
  ladder_ = search_.plan_ladder(t_input, unit_, threads_);
}

void exchange_driver::next_deadline() {
  deadline_ = steady::now() + std::chrono::duration_cast<steady::duration>(
                                  std::chrono::duration<double>(round_seconds_));
}

// Temperatures of the ladder at `progress` (0..1) through the budget.
void exchange_driver::set_temperatures(double progress) {
  if (greedy_) {
    std::fill(temperature_.begin(), temperature_.end(), 0.0);
    return;
  }
  polish_ladder_temperatures(ladder_, progress, unit_, rescale_, worth_[at_slot_[0]],
                             &temperature_);
}

// Every replica's figures of this round, on every rank.
void exchange_driver::gather_figures() {
  std::vector<double> mine((size_t)kHeader + (size_t)local_ * kFigures);
  mine[0] = tv_stop_requested() ? tv_stop_reason() : -1;
  const double now = elapsed();
  mine[1] = now;
  mine[2] = config_.checkpoint_seconds > 0 && now - last_save_ >= config_.checkpoint_seconds;
  mine[3] = fingerprint();
  for (int t = 0; t < local_; t++) {
    const exchange_figures r = search_.figures(t);
    double* f = &mine[kHeader + (size_t)t * kFigures];
    f[0] = r.fitness;
    f[1] = r.best;
    f[2] = r.pair_worth;
    f[3] = (double)r.tried;
    f[4] = (double)r.taken;
    f[5] = (double)r.moves;
  }
  link_.all_gather(mine.data(), (int)mine.size(), figures_.data());
  const size_t block = mine.size();
  stop_reason_ = -1;
  for (int k = 1; k < ranks_; k++)
    if (figures_[k * block + 3] != figures_[3]) disagree(k);
  for (int k = 0; k < ranks_; k++) {
    const double* h = &figures_[k * block];
    if (stop_reason_ < 0 && h[0] >= 0) stop_reason_ = (int)h[0];
    for (int t = 0; t < local_; t++) {
      const double* f = h + kHeader + (size_t)t * kFigures;
      const int g = k * local_ + t;
      fitness_[g] = f[0];
      best_[g] = f[1];
      worth_[g] = f[2];
      tried_now_[g] = (long long)f[3];
      taken_now_[g] = (long long)f[4];
      moves_[g] = (long long)f[5];
    }
  }
  // Rank 0's clock rules the budget and the checkpoints.
  rank0_elapsed_ = figures_[1];
  save_due_ = figures_[2] != 0;
}

// The ladder as this rank decided it: every rank must hold the same, or
// their replicas no longer make one search (builds or processors whose
// arithmetic differs).
double exchange_driver::fingerprint() const {
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](uint64_t x) {
    for (int b = 0; b < 8; b++, x >>= 8) h = (h ^ (x & 0xff)) * 0x100000001b3ull;
  };
  for (int g : at_slot_) mix((uint64_t)g);
  for (double t : temperature_) {
    uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    mix(bits);
  }
  mix((uint64_t)report_.exchanges_taken);
  return (double)(h >> 12);  // exact in a double
}

// Every rank sees the same figures, so all end here together.
void exchange_driver::disagree(int rank) {
  link_.started = false;
  if (link_.rank() == 0)
    tv_error(
        "Rank %d and rank 0 no longer hold the same ladder: their programs or processors "
        "compute differently; run one build on processors of one kind.",
        rank);
  tv_quit(1);
}

void exchange_driver::between_rounds() {
  const steady::time_point entered = steady::now();
  round_++;
  tried_now_.resize(threads_);
  taken_now_.resize(threads_);
  gather_figures();
  for (double b : best_) bar_ = std::max(bar_, b);
  for (int k = 0; k < threads_; k++) {
    const int g = at_slot_[k];
    tried_[k] += tried_now_[g];
    taken_[k] += taken_now_[g];
    if (k == threads_ - 1) hot_tried_ += tried_now_[g], hot_taken_ += taken_now_[g];
  }
  const double now = rank0_elapsed_;
  double progress;
  if (config_.iterations > 0) {
    progress = (double)round_ / (double)rounds_;
    const long long left = config_.iterations - round_ * per_round_;
    round_moves_ = std::min(per_round_, left);
    done_ = left <= 0;
  } else {
    progress = now / config_.seconds;
    done_ = progress >= 1;
  }
  // A stop asked of any rank ends the run on all of them.
  const bool stopped = stop_reason_ >= 0;
  if (stopped) {
    if (!tv_stop_requested()) tv_request_stop(stop_reason_);
    done_ = true;
  }
  // No report after a stop request: whoever asked already knows.
  if (config_.progress && !stopped && now >= next_report_ && progress > 0) {
    next_report_ = now + 0.25;
    config_.progress(now, config_.iterations > 0 ? now / progress : config_.seconds, bar_);
  }
  // A run whose budget is spent has nothing left to resume.
  const bool save = config_.checkpoint_seconds > 0 && (stopped || (save_due_ && !done_));
  if (done_) finish();
  if (!done_ || save) {
    adapt_ladder();
    set_temperatures(std::min(1.0, progress));
    if (!greedy_) exchange();
    if (config_.iterations <= 0) next_deadline();
  }
  if (save) {
    search_.save(now);
    last_save_ = elapsed();
  }
  report_.exchange_seconds += std::chrono::duration<double>(steady::now() - entered).count();
}

void exchange_driver::exchange() {
  long long tried = 0, taken = 0;
  polish_exchange_sweep(round_, fitness_, temperature_, &at_slot_, &slot_of_, &tried, &taken,
                        [&] { return exchange_rng_.unit(); });
  report_.exchanges_tried += tried, window_tried_ += tried;
  report_.exchanges_taken += taken, window_taken_ += taken;
}

// Neighbours that rarely trade mean the rungs are too far apart; that
// nearly always trade, that the ladder could reach hotter.
// A hottest replica that accepts nearly every worsening move only wanders:
// the span stops growing there.
void exchange_driver::adapt_ladder() {
  if (greedy_ || window_tried_ < 4LL * (threads_ - 1)) return;
  ladder_.span =
      polish_adapt_span(ladder_.span, window_tried_, window_taken_, hot_tried_, hot_taken_);
  window_tried_ = window_taken_ = hot_tried_ = hot_taken_ = 0;
}

void exchange_driver::finish() {
  report_.end_cold = temperature_[0];
  report_.end_hot = temperature_[threads_ - 1];
  report_.accept_cold = tried_[0] ? (double)taken_[0] / tried_[0] : 0;
  report_.accept_hot =
      tried_[threads_ - 1] ? (double)taken_[threads_ - 1] / tried_[threads_ - 1] : 0;
}
