function test_inputs()
% What the functions take and give beyond the console's files: empty Y, the
% class of x, double input rounded once to single, the same bits for any
% number of threads, case-insensitive names, the shape of the statistics,
% and the warnings for columns that could not be searched.
M = 16; N = 40; K = 3;
D = single(sin((1:M)' * (1:N) * 1.61803 + (1:N).^2 * 0.37));
X = zeros(N, 6, 'single');
X([3, 17, 30], 1) = [1; -2; 0.5];
X([1, 2, 40], 2) = [0.25; 1; -1];
X([5, 6, 7], 3:6) = 1;
Y = D * X;

empty_y(D, N, K);

% x follows Y's class; D's class changes nothing.
reference = zentrik_recover(D, Y, K);
assert(isa(reference, 'single') && isequal(size(reference), [N, 6]));
assert(isequal(find(reference(:, 2)), [1; 2; 40]), 'column 2 support');
x = zentrik_recover(double(D), double(Y), K);
assert(isa(x, 'double') && isequal(x, double(reference)), 'double input');
% Double values are rounded once to single: a change below half a unit in
% the last place of single is no change at all.
nudgedD = double(D) .* (1 + 2^-30);
nudgedY = double(Y) .* (1 - 2^-30);
assert(isequal(single(nudgedD), D) && isequal(single(nudgedY), Y), 'nudges too large');
assert(isequal(zentrik_recover(nudgedD, nudgedY, K), double(reference)), 'nudged double input');

% Any number of threads, the same bits, for both functions.
omp1 = zentrik_omp(D, Y, K);
for jobs = [2, 3, 8, -1]
  assert(isequal(zentrik_recover(D, Y, K, 'jobs', jobs), reference), 'recover, jobs %d', jobs);
  assert(isequal(zentrik_omp(D, Y, K, 'Jobs', jobs), omp1), 'omp, jobs %d', jobs);
end

% Names in any case; the mode word too.
spelled = zentrik_recover(D, Y, K, 'MODE', 'mul', 'Alpha', 0.8, 'i', 3, 'b', 2, 'p', 200, 'initpl', 1, ...
                          'EPS', 1e-6, 'JOBS', 1, 'maxMemory', 0);
assert(isequal(spelled, reference), 'spelled settings');
assert(~isequal(zentrik_recover(D, Y, K, 'eps', 10), reference), 'eps had no effect');

% Statistics: a struct of 1 x V rows.
[x, stats] = zentrik_recover(D, Y, K);
assert(isequal(x, reference));
fields = {'iterations', 'added', 'replaced', 'equivalent', 'ignored', 'seconds', 'residual_norm', ...
          'relative_residual', 'nonzeros', 'stop_reason'};
assert(isequal(sort(fieldnames(stats)), sort(fields')), 'stats fields');
for f = fields
  assert(isequal(size(stats.(f{1})), [1, 6]), 'stats.%s size', f{1});
end
assert(iscellstr(stats.stop_reason));
assert(isequal(stats.nonzeros, sum(x ~= 0, 1)), 'nonzeros');
assert(all(stats.relative_residual(2:end) <= 1e-6), 'exact fits');
assert(all(ismember(stats.stop_reason, {'eps', 'K', 'exhausted'})), 'stop reasons');

unsearchable(M, N, K);
end

function empty_y(D, N, K)
% {Y, class of x}: M x 0 of either class, and [].
cases = {zeros(size(D, 1), 0, 'single'), 'single'; zeros(size(D, 1), 0), 'double'; [], 'double'};
for c = 1:rows(cases)
  for fn = {@zentrik_recover, @zentrik_omp}
    [x, stats] = fn{1}(D, cases{c, 1}, K);
    assert(isequal(size(x), [N, 0]) && isa(x, cases{c, 2}), 'empty Y %d: x is %dx%d %s', c, rows(x), ...
           columns(x), class(x));
    assert(isequal(size(stats.iterations), [1, 0]) && iscell(stats.stop_reason) && isempty(stats.stop_reason), ...
           'empty Y %d: stats', c);
  end
end
end

function unsearchable(M, N, K)
% Columns of zero measurement against a zero dictionary cannot be searched:
% x is zero there, and a warning names them.
D = zeros(M, N, 'single');
Y = ones(M, 7, 'single');
lastwarn('');
[x, stats] = zentrik_recover(D, Y, K);
[text, id] = lastwarn();
assert(strcmp(id, 'zentrik:unsearchable'), 'warning identifier "%s"', id);
assert(~isempty(strfind(text, 'column 1 could not be searched: no usable atom')), 'warning "%s"', text);
assert(~isempty(strfind(text, 'and 2 more columns')), 'warning "%s"', text);
assert(all(x(:) == 0) && all(strcmp(stats.stop_reason, 'no-initial-path')), 'unsearchable results');
% Made an error, the warning is raised as one, and the next call still works.
state = warning('error', 'zentrik:unsearchable');
raised = false;
try
  zentrik_recover(D, Y, K);
catch err
  raised = true;
  assert(strcmp(err.identifier, 'zentrik:unsearchable'), 'identifier %s', err.identifier);
end
warning(state);
assert(raised, 'the warning was not raised as an error');
assert(isequal(size(zentrik_recover(D, Y, K)), [N, 7]));
end
