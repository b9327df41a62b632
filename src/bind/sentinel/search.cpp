// The randomised hyper-parameter search of the sentinel's training, one candidate at a time.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bind/sentinel/sentinel.hpp"

namespace orvik::bind::sentinel {

namespace {

using namespace py::literals;

// Keeps the search's own settings on the instance and hands the rest to RandomizedSearchCV's
// __init__, reached through super() with the class that register_search records.
void search_init(py::object self, py::object estimator, py::object param_distributions,
                 py::object progress_bar, py::object callback, py::object n_iter, py::object scoring,
                 py::object n_jobs, py::object refit, py::object cv, py::object verbose,
                 py::object pre_dispatch, py::object random_state_arg, py::object error_score,
                 py::object return_train_score, py::object model_stage) {
  // The settings the base also takes are set on self first and then read back from self for the
  // base call, so the base and run_search get the same objects.
  self.attr("param_distributions") = param_distributions;
  self.attr("n_iter") = n_iter;
  self.attr("random_state") = random_state_arg;
  // progress_bar, callback and model_stage are not base parameters; only run_search reads them,
  // from self, each time it runs.
  self.attr("progress_bar") = progress_bar;
  self.attr("callback") = callback;
  self.attr("model_stage") = model_stage;
  // The explicit two-argument super() needs state().search_cls, which register_search sets before
  // the class is usable.
  py::object base = state().builtins.attr("super")(state().search_cls, self);
  base.attr("__init__")("estimator"_a = estimator, "param_distributions"_a = self.attr("param_distributions"),
                        "n_iter"_a = self.attr("n_iter"), "random_state"_a = self.attr("random_state"),
                        "scoring"_a = scoring, "n_jobs"_a = n_jobs, "refit"_a = refit, "cv"_a = cv,
                        "verbose"_a = verbose, "pre_dispatch"_a = pre_dispatch, "error_score"_a = error_score,
                        "return_train_score"_a = return_train_score);
}

// Replaces the base's _run_search. Rather than passing every candidate to evaluate_candidates in
// one call, it evaluates them one at a time, so the progress bar and the callback act between
// candidates.
void run_search(py::object self, py::object evaluate_candidates) {
  auto& L = state();
  // Every candidate is drawn before the first is evaluated, so a fixed seed gives a fixed list.
  py::list candidates(L.parameter_sampler(self.attr("param_distributions"), self.attr("n_iter"),
                                          "random_state"_a = self.attr("random_state")));
  // The length of the drawn list, handed to the callback as progress_total_count on every step.
  const py::int_ total(py::len(candidates));
  // tqdm yields the same candidates it wraps, and a false progress_bar disables its output.
  py::object bar =
      L.tqdm(candidates, "desc"_a = "Optimising Drift Detection Model...", "file"_a = L.sys.attr("stdout"),
             "unit"_a = "models", "dynamic_ncols"_a = true, "disable"_a = !truthy(self.attr("progress_bar")));
  // time.time, looked up once and called before each candidate.
  py::object clock = L.time.attr("time");
  long long step = 0;
  for (py::handle candidate : bar) {
    // Wall-clock time in milliseconds, taken just before this candidate is evaluated: a clock
    // reading of 2.5 s gives 2500.0.
    py::float_ start_time(to_real(clock()) * 1000.0);
    // A list holding one candidate, so each call to the base's evaluator covers exactly that
    // candidate.
    py::list one;
    one.append(candidate);
    evaluate_candidates(one);
    // Counts the candidates already evaluated, starting at 1: after the third candidate,
    // progress_step is 3.
    ++step;
    // Read again on every step, so if self.callback is reassigned during the search, later steps
    // use the new callback.
    py::object callback = self.attr("callback");
    if (truthy(callback)) {
      py::object answer = callback(self.attr("model_stage"), "progress_step"_a = step,
                                   "progress_total_count"_a = total, "start_time"_a = start_time);
      if (truthy(answer)) return;  // the caller cancelled the rest of the search
    }
  }
}

}  // namespace

// A setting kept for scikit-learn's search, which checks it when the search runs.
constexpr const char* kToScikitLearn = "kept for scikit-learn, which checks it";

// Builds CustomRandomSearch with RandomizedSearchCV as its base and _required_parameters in its
// namespace. It records the class in state, then binds __init__ to search_init and _run_search to
// run_search.
void register_search(py::module_& m) {
  auto& L = state();
  py::dict search_ns;
  py::list required;
  required.append("estimator");
  required.append("param_distributions");
  // The two parameters listed here are the only ones below declared without a default.
  search_ns["_required_parameters"] = required;
  ClassBuilder search(
      m, "CustomRandomSearch",
      "Randomised hyper-parameter search that evaluates one candidate at a time, with a progress "
      "bar and a callback that can stop the search.",
      py::make_tuple(L.randomized_search), search_ns);
  // Must be set before any instance runs search_init, which passes it to super().
  L.search_cls = search.cls();
  // The Params follow the same order as search_init's parameters after self, and the same names
  // apart from random_state, which search_init receives as random_state_arg.
  search
      .def("__init__",
           {Param("estimator", Arg::any(kToScikitLearn)),
            Param("param_distributions", Arg::any(kToScikitLearn)),
            Param("progress_bar", py::bool_(true), Arg::truth().or_none()),
            Param("callback", py::none(), Arg::callable().or_none()),
            Param("n_iter", py::int_(10), Arg::integer()),
            Param("scoring", py::none(), Arg::any(kToScikitLearn)),
            Param("n_jobs", py::none(), Arg::any(kToScikitLearn)),
            Param("refit", py::bool_(true), Arg::any(kToScikitLearn)),
            Param("cv", py::str("warn"), Arg::any(kToScikitLearn)),
            Param("verbose", py::int_(0), Arg::any(kToScikitLearn)),
            Param("pre_dispatch", py::str("2*n_jobs"), Arg::any(kToScikitLearn)),
            Param("random_state", py::none(), Arg::any(kToScikitLearn)),
            Param("error_score", py::str("raise"), Arg::any(kToScikitLearn)),
            Param("return_train_score", py::bool_(false), Arg::any(kToScikitLearn)),
            Param("model_stage", py::none(), Arg::any("handed to callback as it is"))},
           &search_init,
           R"(A random search over param_distributions that evaluates one candidate at a time.
estimator: the estimator whose settings are searched.
param_distributions: a mapping (or list of mappings) from setting name to a list or distribution of values.
n_iter: how many candidates are drawn.
scoring: the score the candidates are ranked by, as in RandomizedSearchCV.
n_jobs: processes for the fold fits of a candidate (-1: all processors).
refit: fit the best candidate on all the data, as in RandomizedSearchCV.
cv: the fold splitter or count, as in RandomizedSearchCV.
verbose: scikit-learn's verbosity.
pre_dispatch: how many jobs are dispatched ahead, as in RandomizedSearchCV.
random_state: the seed of the candidate draw.
error_score: the score of a failing fit, or "raise".
return_train_score: also score each candidate on its training folds.
progress_bar: show a progress bar over the candidates on standard output.
callback: None, or called after each candidate with model_stage and the keywords progress_step, progress_total_count and start_time (milliseconds); a true answer stops the search.
model_stage: the stage text handed to callback.)")
      .def("_run_search", {Param("evaluate_candidates", Arg::any("scikit-learn's own evaluator"))},
           &run_search,
           R"(Evaluates the drawn candidates one by one, reporting each to the callback.
evaluate_candidates: scikit-learn's evaluator, called with a list of one candidate at a time.)");
}

}  // namespace orvik::bind::sentinel
