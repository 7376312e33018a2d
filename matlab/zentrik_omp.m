function varargout = zentrik_omp(varargin)
% ZENTRIK_OMP  Orthogonal matching pursuit.
%
%   x = zentrik_omp(D, Y, K) is plain orthogonal matching pursuit at
%   sparsity K: one atom at a time, each the one that leaves the smallest
%   residual. D is M x N with one atom per column, Y is M x V, x is N x V in
%   the class of Y; the search runs in single precision.
%
%   x = zentrik_omp(D, Y, K, name, value, ...) takes 'eps' (default 1e-6),
%   'jobs' and 'MaxMemory' as ZENTRIK_RECOVER does, and [x, stats] returns
%   the same statistics.
%
%   See also ZENTRIK_RECOVER.
try
  [varargout{1:max(nargout, 1)}] = zentrik_mex('omp', varargin{:});
catch err
  % Octave puts the MEX file's name ahead of its messages; the message
  % already names this function.
  error(struct('message', regexprep(err.message, '^zentrik_mex: ', ''), 'identifier', err.identifier));
end
end
