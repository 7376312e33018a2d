function test_errors()
% Every refusal raises a MATLAB error with its identifier and a message that
% names the argument, setting or entry at fault.
M = 8; N = 12;
D = single(reshape(sin(1:M * N), M, N));
Y = D(:, [2, 5]) * single([1; -2]) + D(:, 7) * single(0.5);
Y = [Y, D(:, 3), D(:, 1) - D(:, 4)];
complexD = complex(D, D);
nanY = Y; nanY(2, 3) = NaN;
infD = D; infD(5, 7) = Inf; infD(1, 9) = -Inf;
bigY = double(Y); bigY(1, 1) = 1e40;  % beyond single

% {what, call, identifier, text the message holds}
cases = {
  'too few arguments',   @() zentrik_recover(D, Y),              'zentrik:badInput',   'expected zentrik_recover(D, Y, K'
  'three outputs',       @() three_outputs(D, Y),                'zentrik:badInput',   'at most two values'
  'integer D',           @() zentrik_recover(int32(D), Y, 2),    'zentrik:badInput',   'D must be single or double; got int32'
  'logical Y',           @() zentrik_recover(D, true(M, 1), 2),  'zentrik:badInput',   'Y must be single or double; got logical'
  'complex D',           @() zentrik_recover(complexD, Y, 2),    'zentrik:badInput',   'D must be real'
  'sparse D',            @() zentrik_recover(sparse(double(D)), Y, 2), 'zentrik:badInput', 'sparse'
  '3-D Y',               @() zentrik_recover(D, ones(M, 2, 2), 2), 'zentrik:badInput',  'Y must be a matrix; got size 8x2x2'
  'Y of other rows',     @() zentrik_recover(D, Y(1:7, :), 2),   'zentrik:badInput',   'Y must have 8 rows'
  'Y transposed',        @() zentrik_recover(D, Y', 2),          'zentrik:badInput',   'got size 3x8'
  'empty D',             @() zentrik_recover(zeros(0, 5), zeros(0, 1), 1), 'zentrik:badInput', 'at least one atom'
  'NaN in Y',            @() zentrik_recover(D, nanY, 2),        'zentrik:badInput',   'Y(2, 3) is not'
  'Inf in D',            @() zentrik_recover(infD, Y, 2),        'zentrik:badInput',   'D(5, 7) is not (2 in all)'
  'Y beyond single',     @() zentrik_recover(D, bigY, 2),        'zentrik:badInput',   'Y(1, 1) is not'
  'NaN in D for OMP',    @() zentrik_omp(infD, Y, 2),            'zentrik:badInput',   'zentrik_omp: D must hold finite'
  'K fractional',        @() zentrik_recover(D, Y, 2.5),         'zentrik:badSetting', 'K must be a whole number; got 2.5'
  'K text',              @() zentrik_recover(D, Y, '2'),         'zentrik:badSetting', 'K must be a real numeric scalar'
  'K a vector',          @() zentrik_recover(D, Y, [2, 3]),      'zentrik:badSetting', 'K must be a real numeric scalar; got a 1x2 double'
  'K zero',              @() zentrik_recover(D, Y, 0),           'zentrik:badSetting', 'K = 0 is out of range'
  'K above M',           @() zentrik_omp(D, Y, 9),               'zentrik:badSetting', 'K = 9 is out of range'
  'unknown name',        @() zentrik_recover(D, Y, 2, 'Alpah', 0.5), 'zentrik:badSetting', 'unknown setting ''Alpah'''
  'OMP has no mode',     @() zentrik_omp(D, Y, 2, 'mode', 'MUL'), 'zentrik:badSetting', 'unknown setting ''mode'''
  'name without value',  @() zentrik_recover(D, Y, 2, 'I', 3, 'B'), 'zentrik:badSetting', 'name/value pairs'
  'name not text',       @() zentrik_recover(D, Y, 2, 3, 4),     'zentrik:badSetting', 'a setting''s name must be a character vector'
  'mode unknown',        @() zentrik_recover(D, Y, 2, 'mode', 'FAST'), 'zentrik:badSetting', '''mode'' = ''FAST'' is not one of ADAP, MUL, ADAPMUL'
  'mode not text',       @() zentrik_recover(D, Y, 2, 'mode', 1), 'zentrik:badSetting', '''mode'' must be a character vector'
  'P zero',              @() zentrik_recover(D, Y, 2, 'P', 0),   'zentrik:badSetting', 'P = 0 is out of range (accepted: at least 1)'
  'I far too large',     @() zentrik_recover(D, Y, 2, 'i', 1e12), 'zentrik:badSetting', 'I = 1000000000000 is out of range'
  'B fractional',        @() zentrik_recover(D, Y, 2, 'B', 1.5), 'zentrik:badSetting', '''B'' must be a whole number; got 1.5'
  'alpha complex',       @() zentrik_recover(D, Y, 2, 'alpha', 1i), 'zentrik:badSetting', '''alpha'' must be a real numeric scalar; got a complex value'
  'alpha zero',          @() zentrik_recover(D, Y, 2, 'alpha', 0), 'zentrik:badSetting', 'alpha = 0 is out of range'
  'eps NaN',             @() zentrik_omp(D, Y, 2, 'eps', NaN),   'zentrik:badSetting', 'Eps = nan is out of range'
  'jobs zero',           @() zentrik_recover(D, Y, 2, 'jobs', 0), 'zentrik:badSetting', '''jobs'' = 0 is out of range'
  'MaxMemory negative',  @() zentrik_recover(D, Y, 2, 'MaxMemory', -1), 'zentrik:badSetting', '''MaxMemory'' = -1 is out of range'
  'memory too small',    @() zentrik_recover(D, Y, 2, 'maxmemory', 1), 'zentrik:outOfMemory', 'exceeds the memory limit of 1 bytes'
  'K zero, empty Y',     @() zentrik_recover(D, zeros(M, 0), 0), 'zentrik:badSetting', 'K = 0 is out of range'
  'dispatcher unknown',  @() zentrik_mex('lasso', D, Y, 2),      'zentrik:badInput',   'unknown function ''lasso'''
  'dispatcher alone',    @() zentrik_mex(),                      'zentrik:badInput',   'call zentrik_recover or zentrik_omp'
};

for c = 1:rows(cases)
  [what, call, id, text] = cases{c, :};
  raised = false;
  try
    call();
  catch err
    raised = true;
    assert(strcmp(err.identifier, id), '%s: identifier %s, expected %s (message: %s)', what, err.identifier, id, ...
           err.message);
    assert(~isempty(strfind(err.message, text)), '%s: message "%s" lacks "%s"', what, err.message, text);
    % The wrappers show the function's own name, never the MEX file's.
    if ~strncmp(what, 'dispatcher', 10)
      assert(isempty(strfind(err.message, 'zentrik_mex')), '%s: message "%s" names zentrik_mex', what, err.message);
    end
  end
  assert(raised, '%s: no error raised', what);
end

% A refusal leaves nothing behind: the next call works.
x = zentrik_recover(D, Y, 2);
assert(isequal(size(x), [N, 3]));
end

function three_outputs(D, Y)
[a, b, c] = zentrik_recover(D, Y, 2);
end
