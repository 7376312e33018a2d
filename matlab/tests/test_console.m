function test_console()
% The MEX functions against the console on the same files: every byte of
% every reconstruction (x(:) is the console's rec.bin), every statistic of
% `zentrik --stats`, for single and double input, for every cost mode and
% the settings that change the search; and the console's rule texts for
% settings both refuse.
source = zt_env('ZENTRIK_SOURCE_DIR');
problems = {'gaussian', 'generated', 'zero-measurement'};

% {name, function, name/value pairs, configuration keys for the same search}
settings = {
  'defaults',     @zentrik_recover, {}, {}
  'adap',         @zentrik_recover, {'mode', 'ADAP', 'beta', 0.5}, {'myAuxiliaryFunctionMode', 'ADAP', 'beta', '0.5'}
  'adapmul',      @zentrik_recover, {'Mode', 'adapmul', 'ALPHA', 0.9}, {'myAuxiliaryFunctionMode', 'ADAPMUL', 'alpha', '0.9'}
  'wide',         @zentrik_recover, {'I', 5, 'B', 3, 'P', 20}, {'I', '5', 'B', '3', 'P', '20'}
  'pairs',        @zentrik_recover, {'InitPL', 2, 'alpha', 0.7}, {'InitPL', '2', 'alpha', '0.7'}
  'loose-eps',    @zentrik_recover, {'eps', 0.05}, {'Eps', '0.05'}
  'negative-eps', @zentrik_recover, {'eps', -1}, {'Eps', '-1'}
  'threads',      @zentrik_recover, {'jobs', 4, 'i', 4}, {'I', '4'}
  'omp',          @zentrik_omp,     {}, {'I', '1', 'B', '1', 'P', '1', 'alpha', '1', 'myAuxiliaryFunctionMode', 'MUL'}
  'omp-eps',      @zentrik_omp,     {'EPS', 0.1, 'jobs', 3}, {'I', '1', 'B', '1', 'P', '1', 'alpha', '1', 'Eps', '0.1'}
};

for pi = 1:numel(problems)
  [folder, base] = make_problem(problems{pi}, source);
  cleanup = onCleanup(@() zt_remove_folder(base));
  p = zt_problem(folder);
  pristine = fileread(fullfile(folder, 'Config.txt'));
  for si = 1:rows(settings)
    [name, fn, args, keys] = settings{si, :};
    label = sprintf('%s/%s', problems{pi}, name);
    write_text(fullfile(folder, 'Config.txt'), pristine);
    if ~isempty(keys)
      zt_set_config(fullfile(folder, 'Config.txt'), keys{:});
    end
    [status, output] = zt_console(folder, '--stats', 'stats.csv');
    assert(status == 0, '%s: zentrik failed:\n%s', label, output);
    rec = zt_bytes(fullfile(folder, 'rec.bin'));
    table = read_stats(fullfile(folder, 'stats.csv'));
    assert(numel(table) == p.V, '%s: %d rows in stats.csv', label, numel(table));

    % single, double, and each mix: x in the class of Y, the same bits.
    classes = {'single', 'single'; 'double', 'double'; 'double', 'single'; 'single', 'double'};
    for ci = 1:rows(classes)
      D = cast(p.D, classes{ci, 1});
      Y = cast(p.Y, classes{ci, 2});
      [x, stats] = fn(D, Y, p.K, args{:});
      what = sprintf('%s with D %s, Y %s', label, classes{ci, 1}, classes{ci, 2});
      assert(strcmp(class(x), classes{ci, 2}), '%s: x is %s', what, class(x));
      assert(isequal(size(x), [p.N, p.V]), '%s: x is %dx%d', what, rows(x), columns(x));
      xs = single(x);
      % A double x is the single result widened: nothing lost, nothing added.
      assert(isequal(double(xs), double(x)), '%s: x is not a widened single', what);
      bytes = typecast(xs(:), 'uint8');
      assert(isequal(bytes(:), rec), '%s: x differs from the console''s rec.bin', what);
      check_stats(stats, table, what);
    end
  end
  clear cleanup;
end

check_refused_settings(source);
end

function [folder, base] = make_problem(kind, source)
base = zt_fresh_folder(kind);
folder = base;
switch kind
  case 'generated'
    % Many vectors, Bernoulli atoms and uniform coefficients.
    command = sprintf(['"%s" --N 96 --M 48 --K 6 --count 30 --seed 11 --dict bernoulli --coeffs uniform ', ...
                       '--out "%s/p" --relocatable 2>&1'], zt_env('ZENTRIK_GEN_BINARY'), folder);
    [status, output] = system(command);
    assert(status == 0, 'zentrik-gen failed:\n%s', output);
    folder = fullfile(folder, 'p');
  otherwise
    copy_example(fullfile(source, 'examples', 'gaussian'), folder);
    if strcmp(kind, 'zero-measurement')
      % Vector 4 measured as all zeros: no residual to divide by.
      Y = zt_read_single(fullfile(folder, 'meas.bin'), [64, 100]);
      Y(:, 4) = 0;
      fid = fopen(fullfile(folder, 'meas.bin'), 'w', 'ieee-le');
      fwrite(fid, Y, 'single');
      fclose(fid);
    end
end
end

function copy_example(from, to)
for f = {'Config.txt', 'dict.bin', 'meas.bin', 'target.bin'}
  [ok, message] = copyfile(fullfile(from, f{1}), fullfile(to, f{1}));
  assert(ok, 'cannot copy %s: %s', f{1}, message);
end
end

function write_text(path, text)
fid = fopen(path, 'w');
fwrite(fid, text);
fclose(fid);
end

% The rows of a --stats file as a struct array, every field a string.
function table = read_stats(path)
lines = strsplit(fileread(path), "\n");
lines = lines(~cellfun(@isempty, lines));
assert(strncmp(lines{1}, '# config ', 9), '%s: no configuration line', path);
header = strsplit(lines{2}, ',');
table = struct([]);
for i = 3:numel(lines)
  values = strsplit(lines{i}, ',');
  assert(numel(values) == numel(header), '%s: row %d has %d fields', path, i, numel(values));
  for h = 1:numel(header)
    table(i - 2).(header{h}) = values{h};
  end
end
end

function check_stats(stats, table, what)
counts = {'iterations', 'added', 'replaced', 'equivalent', 'ignored', 'nonzeros'};
for v = 1:numel(table)
  row = table(v);
  assert(str2double(row.vector) == v - 1, '%s: row %d is vector %s', what, v, row.vector);
  for f = counts
    assert(stats.(f{1})(v) == str2double(row.(f{1})), '%s: column %d: %s %g, console %s', ...
           what, v, f{1}, stats.(f{1})(v), row.(f{1}));
  end
  % The console prints single values with %.9g, which reads back exactly.
  for f = {'residual_norm', 'relative_residual'}
    assert(isa(stats.(f{1}), 'single'), '%s: %s is not single', what, f{1});
    assert(stats.(f{1})(v) == single(str2double(row.(f{1}))), '%s: column %d: %s %.9g, console %s', ...
           what, v, f{1}, stats.(f{1})(v), row.(f{1}));
  end
  assert(strcmp(stats.stop_reason{v}, row.stop_reason), '%s: column %d: stop_reason %s, console %s', ...
         what, v, stats.stop_reason{v}, row.stop_reason);
end
end

% Settings both refuse: each line "KEY = VALUE is out of range (accepted:
% RULE)" of the error is the console's "Invalid KEY in config file: VALUE
% (accepted: RULE)", in the same order.
function check_refused_settings(source)
refused = {
  'K zero',        {0},                   {'K', '0'}
  'K above M',     {65},                  {'K', '65'}
  'B above N',     {10, 'B', 129},        {'B', '129'}
  'InitPL 3',      {10, 'InitPL', 3},     {'InitPL', '3'}
  'alpha zero',    {10, 'alpha', 0},      {'alpha', '0'}
  'ADAP beta',     {10, 'mode', 'ADAP', 'beta', -1}, {'myAuxiliaryFunctionMode', 'ADAP', 'beta', '-1'}
  'eps infinite',  {10, 'eps', Inf},      {'Eps', 'inf'}
  'two rules',     {0, 'P', 0},           {'K', '0', 'P', '0'}
};
folder = zt_fresh_folder('refused');
cleanup = onCleanup(@() zt_remove_folder(folder));
copy_example(fullfile(source, 'examples', 'gaussian'), folder);
pristine = fileread(fullfile(folder, 'Config.txt'));
p = zt_problem(folder);
for r = 1:rows(refused)
  [name, args, keys] = refused{r, :};
  write_text(fullfile(folder, 'Config.txt'), pristine);
  zt_set_config(fullfile(folder, 'Config.txt'), keys{:});
  [status, output] = zt_console(folder);
  assert(status ~= 0, '%s: the console accepted it', name);
  console = regexp(output, '^Invalid [^\n]*', 'match', 'lineanchors');
  accepted = true;
  try
    zentrik_recover(p.D, p.Y, args{:});
  catch err
    accepted = false;
    assert(strcmp(err.identifier, 'zentrik:badSetting'), '%s: identifier %s', name, err.identifier);
    lines = strsplit(err.message, "\n");
    ours = {};
    for i = 2:numel(lines)
      t = regexp(lines{i}, '^(\S+) = (.*) is out of range \(accepted: (.*)\)$', 'tokens', 'once');
      assert(~isempty(t), '%s: line "%s"', name, lines{i});
      ours{end + 1} = sprintf('Invalid %s in config file: %s (accepted: %s)', t{:});
    end
    assert(isequal(ours, console), '%s: ours\n  %s\nthe console''s\n  %s', name, strjoin(ours, "\n  "), ...
           strjoin(console, "\n  "));
  end
  assert(~accepted, '%s: zentrik_recover accepted it', name);
end
end
