"""Stopping a run: KeyboardInterrupt (from another thread, or a real SIGINT)
and a progress callback that raises end it at once with its best kept."""
import _thread
import os
import signal
import threading
import time

import pytest

import tavro

BUDGET = 120  # seconds: a run that ends much sooner was stopped


def interrupt_after(seconds, how):
    def send():
        time.sleep(seconds)
        sent.append(time.monotonic())
        if how == "interrupt_main":
            _thread.interrupt_main()
        else:
            os.kill(os.getpid(), signal.SIGINT)
    sent = []
    threading.Thread(target=send, daemon=True).start()
    return sent


RUNS = {
    "align": lambda n1, n2, **kw: tavro.align(n1, n2, population=60, iterations=10**6,
                                              seconds=BUDGET, threads=2, seed=1, **kw),
    "polish": lambda n1, n2, **kw: tavro.polish(n1, n2, seconds=BUDGET, threads=2, seed=1,
                                                **kw),
    "multi": lambda n1, n2, **kw: tavro.multi_align([n1, n2, n1], seconds=BUDGET, threads=2,
                                                    seed=1, **kw),
}


@pytest.mark.parametrize("how", ["interrupt_main", "SIGINT"])
@pytest.mark.parametrize("run", sorted(RUNS))
def test_keyboard_interrupt_stops_the_run_with_its_best(run, how, pair):
    n1, n2 = pair
    sent = interrupt_after(0.5, how)
    with pytest.raises(tavro.Interrupted) as stop:
        RUNS[run](n1, n2)
    took = time.monotonic() - sent[0]
    print(f"{run} stopped {took:.3f} s after the interrupt")
    assert took < BUDGET / 4
    best = stop.value.best
    assert isinstance(stop.value, KeyboardInterrupt) and best.stopped
    if run != "multi":
        # The best is whole and scored: its scores are those of its mapping.
        assert len(set(best.mapping.values())) == len(n1)
        assert tavro.score(n1, n2, best)["S3"] == pytest.approx(best.S3)


@pytest.mark.parametrize("run", sorted(RUNS))
def test_a_raising_callback_stops_the_run_cleanly(run, pair):
    n1, n2 = pair
    calls = []

    def callback(p):
        calls.append(p)
        if len(calls) == 3:
            raise RuntimeError("enough")
    started = time.monotonic()
    with pytest.raises(RuntimeError, match="enough") as stop:
        RUNS[run](n1, n2, progress=callback)
    assert time.monotonic() - started < BUDGET / 4
    assert len(calls) == 3  # not called again once it raised
    assert stop.value.best.stopped
    # Nothing of the stop is left behind: the next run goes to its end.
    again = tavro.polish(n1, n2, iterations=2000, threads=1, seed=1)
    assert not again.stopped
