function varargout = zentrik_recover(varargin)
% ZENTRIK_RECOVER  Sparse recovery by best-first search over supports.
%
%   x = zentrik_recover(D, Y, K) finds, for each column y of Y, an x with at
%   most K non-zeros such that y ~ D * x. D is M x N with one atom per column,
%   Y is M x V with one measurement per column, x is N x V. D and Y may be
%   single or double; the search runs in single precision (the same bits as
%   the zentrik console on the same data) and x has the class of Y (a double
%   x is the single result, widened exactly).
%
%   x = zentrik_recover(D, Y, K, name, value, ...) sets the search (names
%   are case-insensitive):
%     'mode'      'MUL' (default), 'ADAP' or 'ADAPMUL': the path cost
%     'alpha'     factor of MUL and ADAPMUL (default 0.8)
%     'beta'      factor of ADAP (default 1.25)
%     'I'         initial paths (default 3)
%     'B'         branches per expansion (default 2)
%     'P'         paths kept (default 200)
%     'InitPL'    atoms of the initial paths, 1 or 2 (default 1)
%     'eps'       stop when norm(r) / norm(y) <= eps (default 1e-6; below 0:
%                 never stop on the residual, run to K atoms)
%     'jobs'      threads: 1 (default), -1 for all cores, or 2 to 4096; the
%                 result is the same for any number
%     'MaxMemory' bytes the search's worst case may take (default: the
%                 system's limit; 0: none)
%
%   [x, stats] = zentrik_recover(...) also returns a struct of 1 x V rows,
%   named as the columns of the console's --stats file: iterations, added,
%   replaced, equivalent, ignored, seconds, residual_norm and
%   relative_residual (single), nonzeros, and stop_reason (a cell array of
%   'eps', 'K', 'exhausted', 'no-initial-path' or 'not-started').
%
%   Errors carry identifiers: zentrik:badInput (D or Y), zentrik:badSetting
%   (K or a name/value pair), zentrik:outOfMemory, zentrik:searchFailed.
%
%   See also ZENTRIK_OMP.
try
  [varargout{1:max(nargout, 1)}] = zentrik_mex('recover', varargin{:});
catch err
  % Octave puts the MEX file's name ahead of its messages; the message
  % already names this function.
  error(struct('message', regexprep(err.message, '^zentrik_mex: ', ''), 'identifier', err.identifier));
end
end
